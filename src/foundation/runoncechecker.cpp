/*
 * Decides whether the program is already running, either by counting this user's processes of the
 * same name or by taking a lock file. The lock taken in isRunning() stays with the checker object
 * until its destructor unlocks it, so the object has to live as long as the program should count
 * as running. The outcome of the lock attempt is remembered for lockUnavailable().
 */
#include "runoncechecker.h"

#include "globals.h"

#include <algorithm>

#include <unistd.h>

RunOnceChecker::RunOnceChecker(const QString &lockFileName)
    : m_lockfile(lockFileName)
{
}

RunOnceChecker::~RunOnceChecker()
{
    if (!m_lockfile.unlock())
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << m_lockfile.errorString();
}

bool RunOnceChecker::isRunning(RunOnceChecker::Conditions conditions, const QString &name)
{
    // The process list wins when both flags are set: this branch returns, and the lock file is not
    // tried.
    if (conditions.testFlag(ConditionFlag::ByProcessList)) {
        const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
        // Only this user's copies: another user can start anything under any name.
        const ProcessnameEquals sameName(name);
        const qint64 self = ::geteuid();
        const auto count = std::count_if(processes.constBegin(), processes.constEnd(),
            [&sameName, self](const LumoUpdater::ProcessInfo &info) {
                return info.userId == self && sameName(info);
            });
        // The calling process is one of them.
        return count >= 2;
    }
    if (conditions.testFlag(ConditionFlag::ByLockFile)) {
        m_lockTried = true;
        m_locked = m_lockfile.lock();
        if (!m_locked) {
            qCWarning(Tessel::lcInstallerInstallLog).noquote() << m_lockfile.errorString();
            return true;
        }
        return false;
    }
    return false;
}

bool RunOnceChecker::lockUnavailable() const
{
    return m_lockTried && !m_locked && !m_lockfile.heldElsewhere();
}

bool ProcessnameEquals::operator()(const LumoUpdater::ProcessInfo &info) const
{
    if (info.name == m_name)
        return true;
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole name.
    const QString fileName = info.name.mid(info.name.lastIndexOf(QLatin1Char('/')) + 1);
    if (fileName == m_name)
        return true;
    // Cuts at the first dot: "/opt/tool.run.bak" matches "tool". Without a dot left(-1) returns
    // the whole name.
    return fileName.left(fileName.indexOf(QLatin1Char('.'))) == m_name;
}
