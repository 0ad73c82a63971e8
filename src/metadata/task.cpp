/*
 * Drives a task through its states around the virtual doRun(), doStop(), doPause() and doResume().
 * The public slots check capabilities and flags before they call a hook, and the hook's result
 * decides whether the state changes. The work in doRun() reports back through reportProgress(),
 * reportError() and reportDone(). Deletion goes through scheduleDeletion(), so a task with
 * auto-delete on must not be used once control has returned to the event loop after it ended.
 */
#include "task.h"

#include "globals.h"

namespace LumoUpdater {

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , m_capabilities(capabilities)
    , m_name(name)
{
}

Task::~Task() = default;

void Task::run()
{
    if (m_running) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to start an already started task";
        return;
    }
    if (m_stopped || m_finished) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to start a finished or canceled task";
        return;
    }

    m_running = true;
    m_finished = false;
    m_stopped = false;

    emit started();
    reportProgress(0, tr("%1 started").arg(m_name));
    m_insideRun = true;
    doRun();
    m_insideRun = false;
    // Requests made during doRun() are carried out here, when the task's own code is no longer on
    // the stack.
    if (m_deletionPending)
        deleteLater();
}

void Task::stop()
{
    if (!(m_capabilities & CanStop)) {
        reportError(CannotStop, tr("%1 cannot be stopped").arg(m_name));
        return;
    }
    if (!m_running) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to stop an unstarted task";
        return;
    }
    if (m_finished || m_stopped) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to stop a finished or canceled task";
        return;
    }

    // The hook may refuse; the task then counts as not stopped and an error is reported instead of
    // stopped().
    m_stopped = doStop();
    if (!m_stopped) {
        reportError(CannotStop, tr("Cannot stop task %1").arg(m_name));
        return;
    }
    // The flags change before the signal, so a connected slot already sees the task as stopped.
    m_running = false;
    m_finished = false;
    emit stopped();
    scheduleDeletion();
}

void Task::pause()
{
    if (!(m_capabilities & CanPause)) {
        reportError(CannotPause, tr("%1 cannot be paused").arg(m_name));
        return;
    }
    if (!m_running) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to pause an unstarted task";
        return;
    }
    if (m_finished || m_stopped) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to pause a finished or canceled task";
        return;
    }

    // m_running stays true during a pause, so a paused task still reports isRunning().
    m_paused = doPause();
    if (!m_paused) {
        reportError(CannotPause, tr("Cannot pause task %1").arg(m_name));
        return;
    }
    m_finished = false;
    m_stopped = false;
    emit paused();
}

void Task::resume()
{
    if (!m_paused) {
        qCDebug(Tessel::lcInstallerInstallLog) << "Trying to resume an unpaused task";
        return;
    }

    if (!doResume()) {
        reportError(CannotResume, tr("Cannot resume task %1").arg(m_name));
        return;
    }
    m_running = true;
    m_finished = false;
    m_paused = false;
    m_stopped = false;
    emit resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // A report with an unchanged percentage is dropped together with its text, so a new text needs
    // a new percentage to be seen.
    if (percent == m_progressPercent)
        return;
    m_progressPercent = percent;
    m_progressText = text;
    emit progressValue(percent);
    emit progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    m_error = code;
    m_errorString = text;
    emit error(code, text);
    scheduleDeletion();
}

void Task::reportError(const QString &text)
{
    reportError(GeneralTaskError, text);
}

void Task::reportDone()
{
    reportProgress(100, tr("%1 done").arg(m_name));
    m_running = false;
    m_paused = false;
    m_stopped = false;
    m_finished = true;
    // Wipes an error reported earlier in the run, so a task that finishes ends with NoTaskError.
    m_error = NoTaskError;
    m_errorString.clear();
    emit finished();
    scheduleDeletion();
}

void Task::scheduleDeletion()
{
    if (!m_autoDelete)
        return;
    // Deleting at once could let an event loop nested in doRun() destroy the object while doRun()
    // still uses it.
    if (m_insideRun)
        m_deletionPending = true;
    else
        deleteLater();
}

} // namespace LumoUpdater
