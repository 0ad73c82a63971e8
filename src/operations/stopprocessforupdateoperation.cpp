/*
 * Ends the running programs named in one comma-separated argument, stopping with an error at the
 * first one that cannot be ended.
 */
#include "stopprocessforupdateoperation.h"

#include "packagemanagercore.h"

namespace Tessel {

// In milliseconds and shared by all instances; a change applies to each process ended after it.
static int s_terminationTimeout = 5000;

StopProcessForUpdateOperation::StopProcessForUpdateOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("StopProcessForUpdate"));
}

void StopProcessForUpdateOperation::setTerminationTimeout(int msecs)
{
    s_terminationTimeout = msecs;
}

void StopProcessForUpdateOperation::backup()
{
}

bool StopProcessForUpdateOperation::performOperation()
{
    setError(NoError);
    if (!checkArgumentCount(1, 1, QLatin1String("<comma separated list of executable paths>")))
        return false;

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Cannot get package manager core."));
        return false;
    }

    // Empty parts are dropped, so "a,,b," names just a and b; blanks around a name stay part of
    // it.
    const QStringList executables = arguments().first().split(QLatin1Char(','),
        Qt::SkipEmptyParts);
    for (const QString &executable : executables) {
        if (!core->killProcess(executable, s_terminationTimeout)) {
            setError(UserDefinedError, tr("Could not terminate process \"%1\"").arg(executable));
            return false;
        }
    }
    return true;
}

bool StopProcessForUpdateOperation::undoOperation()
{
    // Nothing is restored; the same list is ended again, with the same errors.
    return performOperation();
}

bool StopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Tessel
