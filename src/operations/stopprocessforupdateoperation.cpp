#include "stopprocessforupdateoperation.h"

#include "globals.h"
#include "packagemanagercore.h"
#include "sysinfo.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>

namespace Tessel {

static int s_terminationTimeout = 5000;

// Ends the first running process whose path is path; true when none runs.
// Until the engine offers this, it lives here.
static bool killProcess(PackageManagerCore *core, const QString &path, int msecs)
{
    QString normalized = core->replaceVariables(path);
    normalized = QDir::cleanPath(normalized.replace(QLatin1Char('\\'), QLatin1Char('/')));

    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (QDir::cleanPath(process.name) != normalized)
            continue;
        // Ending ourselves would leave the installation half done.
        if (process.id == quint32(QCoreApplication::applicationPid()))
            continue;
        qCDebug(lcInstallerInstallLog) << "try to kill process " << process.name << process.id;
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run([process, msecs] {
            return LumoUpdater::killProcess(process, msecs);
        }));
        if (!watcher.isFinished())
            loop.exec();
        return watcher.result();
    }
    return true;
}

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

    const QStringList executables = arguments().first().split(QLatin1Char(','),
        Qt::SkipEmptyParts);
    for (const QString &executable : executables) {
        if (!killProcess(core, executable, s_terminationTimeout)) {
            setError(UserDefinedError, tr("Could not terminate process \"%1\"").arg(executable));
            return false;
        }
    }
    return true;
}

bool StopProcessForUpdateOperation::undoOperation()
{
    return performOperation();
}

bool StopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Tessel
