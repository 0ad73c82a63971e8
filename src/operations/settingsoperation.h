#ifndef TESSEL_SETTINGSOPERATION_H
#define TESSEL_SETTINGSOPERATION_H

#include "updateoperation.h"

namespace Tessel {

class QSettingsWrapper;

// Sets, removes or extends one key of an INI file; arguments are key=value pairs.
class SettingsOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::SettingsOperation)

public:
    explicit SettingsOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

private:
    struct Arguments
    {
        QString path;
        QString method;
        QString key;
        QString value;
    };

    // With replaced set, path and value have their installer variables replaced.
    Arguments settingsArguments(bool replaced) const;
    bool checkArguments();
    bool syncSettings(QSettingsWrapper &settings);
};

} // namespace Tessel

#endif // TESSEL_SETTINGSOPERATION_H
