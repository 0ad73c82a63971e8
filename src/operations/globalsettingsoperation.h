#ifndef TESSEL_GLOBALSETTINGSOPERATION_H
#define TESSEL_GLOBALSETTINGSOPERATION_H

#include "updateoperation.h"

#include <memory>

namespace Tessel {

class QSettingsWrapper;

// Sets one key in the native settings store, by file name or by organization
// and application; undo restores the value the key had before.
class GlobalSettingsOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::GlobalSettingsOperation)

public:
    explicit GlobalSettingsOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

private:
    std::unique_ptr<QSettingsWrapper> setup(QString *key, QString *value,
        const QStringList &arguments);
};

} // namespace Tessel

#endif // TESSEL_GLOBALSETTINGSOPERATION_H
