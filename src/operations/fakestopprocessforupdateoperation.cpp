/*
 * Acts on undo alone: the single argument is split at commas, entries the core does not report as
 * running are dropped, and whatever is left fails the undo with a message naming it. Perform
 * succeeds without looking at the argument, so a wrong argument count shows up only at undo.
 */
#include "fakestopprocessforupdateoperation.h"

#include "packagemanagercore.h"

#include <QtCore/QDir>

namespace Tessel {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup()
{
}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    setError(NoError);
    if (!checkArgumentCount(1))
        return false;
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Cannot get package manager core."));
        return false;
    }

    QStringList running = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Runs from the back because removeAt() shifts later entries down: removing index 2 leaves 0
    // and 1 still to be checked where they were.
    for (qsizetype i = running.size() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(running.at(i)))
            running.removeAt(i);
    }
    if (running.isEmpty())
        return true;

    if (running.size() == 1) {
        setError(UserDefinedError, tr("This process should be stopped before continuing: %1")
            .arg(QDir::toNativeSeparators(running.first())));
        return false;
    }
    // Also put before the first name, so that each process starts a line of its own.
    const QString separator = QStringLiteral("\n   \u2022 ");
    setError(UserDefinedError, tr("These processes should be stopped before continuing: %1")
        .arg(QDir::toNativeSeparators(separator + running.join(separator))));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Tessel
