#ifndef TESSEL_SETTINGSOPERATION_H
#define TESSEL_SETTINGSOPERATION_H

#include "updateoperation.h"

namespace Tessel {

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

private:
    bool checkArguments();
};

} // namespace Tessel

#endif // TESSEL_SETTINGSOPERATION_H
