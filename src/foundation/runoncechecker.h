#ifndef TESSEL_RUNONCECHECKER_H
#define TESSEL_RUNONCECHECKER_H

#include "lockfile.h"
#include "sysinfo.h"

#include <QtCore/QFlags>
#include <QtCore/QString>

// Tells whether another copy of the program runs, by lock file or by process list.
class RunOnceChecker
{
public:
    enum class ConditionFlag {
        ByLockFile = 0x1,
        ByProcessList = 0x2
    };
    Q_DECLARE_FLAGS(Conditions, ConditionFlag)

    explicit RunOnceChecker(const QString &lockFileName);
    ~RunOnceChecker();

    bool isRunning(RunOnceChecker::Conditions conditions, const QString &name);
    // After isRunning by lock file: the lock could not be taken for another reason
    // than a holder (its folder, a file another user put there), and why.
    bool lockUnavailable() const;
    QString lockError() const { return m_lockfile.errorString(); }

private:
    Q_DISABLE_COPY(RunOnceChecker)
    LumoUpdater::LockFile m_lockfile;
    bool m_lockTried = false;
    bool m_locked = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RunOnceChecker::Conditions)

// Matches a process by its executable path, its file name or the file name's base.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name)
        : m_name(name)
    {}

    bool operator()(const LumoUpdater::ProcessInfo &info) const;

private:
    QString m_name;
};

#endif // TESSEL_RUNONCECHECKER_H
