/*
 * Switches on the flag that restarts the program when it quits. backup() stores the flag's former
 * state, performOperation() sets it, and undoOperation() writes the stored state back, so backup()
 * has to run before performOperation().
 */
#include "selfrestartoperation.h"

#include "packagemanagercore.h"
#include "selfrestarter.h"

namespace Tessel {

static const QString scPreviousSelfRestart = QStringLiteral("PreviousSelfRestart");

SelfRestartOperation::SelfRestartOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(scPreviousSelfRestart, SelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Installer object needed in operation %1 is empty.")
            .arg(name()));
        return false;
    }
    if (!core->isMaintainer()) {
        setError(UserDefinedError, tr("Self Restart: Only valid within updater or package "
            "manager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }
    SelfRestarter::setRestartOnQuit(true);
    // Reading the flag back is how a refusal is noticed, as the setter's result is not used.
    if (!SelfRestarter::restartOnQuit()) {
        setError(UserDefinedError, tr("Self Restart: This program cannot restart itself."));
        return false;
    }
    return true;
}

bool SelfRestartOperation::undoOperation()
{
    // If backup() never ran, the missing value reads as false and undo switches the restart off.
    SelfRestarter::setRestartOnQuit(value(scPreviousSelfRestart).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

} // namespace Tessel
