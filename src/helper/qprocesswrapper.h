#ifndef TESSEL_QPROCESSWRAPPER_H
#define TESSEL_QPROCESSWRAPPER_H

#include "remoteobject.h"

#include <QtCore/QProcess>
#include <QtCore/QReadWriteLock>
#include <QtCore/QTimer>

namespace Tessel {

// The process object of the installer library. It offers the part of QProcess
// that installation steps need. While the privileged helper is active every
// call runs on this object's process in the helper and the signals come by
// polling every 250 ms; otherwise the wrapper's own QProcess does the work.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    enum ProcessChannel {
        StandardOutput = QProcess::StandardOutput,
        StandardError = QProcess::StandardError
    };

    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels,
        ForwardedOutputChannel = QProcess::ForwardedOutputChannel,
        ForwardedErrorChannel = QProcess::ForwardedErrorChannel
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // The program string is one path run without arguments; it is never split.
    void start(const QString &program, QIODevice::OpenMode mode = QIODevice::ReadWrite);

    void setProcessChannelMode(ProcessChannelMode mode);
    ProcessChannelMode processChannelMode() const;
    void setReadChannel(ProcessChannel channel);
    ProcessChannel readChannel() const;

    void setWorkingDirectory(const QString &dir);
    QString workingDirectory() const;
    void setEnvironment(const QStringList &environment);
    QStringList environment() const;

    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    qint64 write(const QByteArray &data);
    void closeWriteChannel();
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

    QProcess::ProcessState state() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString errorString() const;

    void terminate();
    void kill();

    // How long cancel() waits after terminate() before it kills; 10000 ms.
    void setCancelTimeout(int msecs);

    static bool startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);
    static bool startDetached(const QString &program);

    static bool startDetached2(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached2(const QString &program, const QStringList &arguments);
    static bool startDetached2(const QString &program);

Q_SIGNALS:
    void bytesWritten(qint64);
    void aboutToClose();
    void readChannelFinished();
    void errorOccurred(QProcess::ProcessError);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public Q_SLOTS:
    void cancel();

private Q_SLOTS:
    void processSignals();

private:
    // True when the call goes to the helper. Throws when remote mode is on but
    // the helper cannot be reached: a lost helper never falls back to local work.
    bool remote(const char *command) const;
    template<typename T, typename... Args>
    T call(const char *command, const Args &...args) const;
    template<typename... Args>
    void callDefault(const char *command, const Args &...args) const;
    static bool startDetachedRemote(const char *command, const QString &program,
        const QStringList &arguments, const QString &workingDirectory, qint64 *pid, bool *handled);

    QTimer m_timer;
    QProcess m_process;
    mutable QReadWriteLock m_lock;
    bool m_emitting = false;
    // A process started in the helper whose end has not been told yet.
    bool m_remoteEndAwaited = false;
    int m_cancelTimeout = 10000;
};

} // namespace Tessel

#endif // TESSEL_QPROCESSWRAPPER_H
