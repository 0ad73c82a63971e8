#ifndef LUMOUPDATER_TASK_H
#define LUMOUPDATER_TASK_H

#include <QtCore/QObject>
#include <QtCore/QString>

namespace LumoUpdater {

// Base of the updater's synchronous tasks: run() blocks until doRun()
// returns; the base keeps the state flags, refuses requests that do not fit
// them and words the standard messages.
class Task : public QObject
{
    Q_OBJECT

public:
    enum Capability {
        NoCapability = 0,
        CanPause = 1,
        CanStop = 2
    };

    enum TaskError {
        NoTaskError = 0,
        CannotPause = 2,
        CannotResume = 3,
        CannotStop = 4,
        GeneralTaskError = 5
    };

    explicit Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const { return m_name; }
    int capabilities() const { return m_capabilities; }
    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    bool isRunning() const { return m_running; }
    bool isFinished() const { return m_finished; }
    bool isPaused() const { return m_paused; }
    bool isStopped() const { return m_stopped; }
    int progressPercent() const { return m_progressPercent; }
    QString progressText() const { return m_progressText; }
    bool autoDelete() const { return m_autoDelete; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

private:
    void scheduleDeletion();

    const int m_capabilities;
    const QString m_name;
    int m_error = NoTaskError;
    QString m_errorString;
    bool m_running = false;
    bool m_finished = false;
    bool m_paused = false;
    bool m_stopped = false;
    int m_progressPercent = 0;
    QString m_progressText;
    bool m_autoDelete = true;
    // doRun() may service the event loop; a deletion asked for meanwhile
    // waits until run() has returned.
    bool m_insideRun = false;
    bool m_deletionPending = false;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_TASK_H
