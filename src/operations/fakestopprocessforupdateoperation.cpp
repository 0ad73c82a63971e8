#include "fakestopprocessforupdateoperation.h"

#include "sysinfo.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Tessel {

// Whether a running process has name as its path, file name or base name.
// Until the engine offers this, it lives here.
static bool isProcessRunning(const QString &name, const QList<LumoUpdater::ProcessInfo> &processes)
{
    const QString wanted = QDir::cleanPath(QDir::fromNativeSeparators(name));
    for (const LumoUpdater::ProcessInfo &process : processes) {
        const QFileInfo info(process.name);
        if (QDir::cleanPath(process.name) == wanted || info.fileName() == wanted
                || info.baseName() == wanted) {
            return true;
        }
    }
    return false;
}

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
    if (!packageManager()) {
        setError(UserDefinedError, tr("Cannot get package manager core."));
        return false;
    }

    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    QStringList running = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (qsizetype i = running.size() - 1; i >= 0; --i) {
        if (!isProcessRunning(running.at(i), processes))
            running.removeAt(i);
    }
    if (running.isEmpty())
        return true;

    if (running.size() == 1) {
        setError(UserDefinedError, tr("This process should be stopped before continuing: %1")
            .arg(QDir::toNativeSeparators(running.first())));
        return false;
    }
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
