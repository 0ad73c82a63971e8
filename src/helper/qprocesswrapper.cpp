/*
 * Runs QProcess operations on one of two backends, chosen anew at each call. An operation asks
 * remote() first; on true it sends its command through call() or callDefault(), which hold m_lock
 * during the exchange, and on false it uses m_process. Signals reach the wrapper's own signals by
 * two ways: those of m_process are forwarded at once, those of the helper are fetched and emitted
 * by processSignals() on a timer. m_remoteEndAwaited links start() to that poll, so that losing
 * the helper still produces a finished().
 */
#include "qprocesswrapper.h"

#include "errors.h"
#include "globals.h"
#include "remoteclient.h"
#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>

#include <utility>

namespace Tessel {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QProcess), parent)
{
    // The enums are registered so that signals carrying them can cross threads through queued
    // connections, which copy their arguments by meta type.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");

    // The timer runs from construction, also for local work, where a tick returns at once. The
    // interval set here is kept when remote() restarts the timer without giving one.
    m_timer.start(250);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);

    // Signal to signal connections, so local events go out without waiting for a tick. In remote
    // mode start() leaves m_process alone, so no event is told twice.
    connect(&m_process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(&m_process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(&m_process, &QIODevice::readChannelFinished, this,
        &QProcessWrapper::readChannelFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &QProcessWrapper::errorOccurred);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
        &QProcessWrapper::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
        &QProcessWrapper::readyReadStandardError);
    connect(&m_process, &QProcess::finished, this, &QProcessWrapper::finished);
    connect(&m_process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(&m_process, &QProcess::started, this, &QProcessWrapper::started);
    connect(&m_process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    m_timer.stop();
}

// Const so that getters can ask too; the cast is needed because useServer() and the restart of the
// timer work on a non-const object. A QTimer may only be started from its own thread, hence the
// thread check: a call from another thread still goes to the helper, but polling that has stopped
// stays stopped until a call comes from the wrapper's thread.
bool QProcessWrapper::remote(const char *command) const
{
    auto *self = const_cast<QProcessWrapper *>(this);
    if (!self->useServer(command))
        return false;
    // Polling that ended with a lost helper resumes with the connection to a new one.
    if (!m_timer.isActive() && QThread::currentThread() == thread())
        self->m_timer.start();
    return true;
}

// The write lock lets one remote call of this wrapper run at a time and makes a poll that falls
// into it give up. It is held until the reply has been read. The lock is not recursive, so calling
// this with m_lock already held by the same thread would block forever.
template<typename T, typename... Args>
T QProcessWrapper::call(const char *command, const Args &...args) const
{
    QWriteLocker locker(&m_lock);
    return callRemoteMethod<T>(QString::fromLatin1(command), args...);
}

// The counterpart of call() for commands whose callers need no value back, under the same lock and
// the same rule against nesting.
template<typename... Args>
void QProcessWrapper::callDefault(const char *command, const Args &...args) const
{
    QWriteLocker locker(&m_lock);
    callRemoteMethodDefaultReply(QString::fromLatin1(command), args...);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    if (remote(Protocol::QProcessStart3Arg)) {
        // Set before the command goes out, so that a poll failing at any later moment finds it and
        // reports the end.
        m_remoteEndAwaited = true;
        callDefault(Protocol::QProcessStart3Arg, program, arguments, qint32(mode));
    } else
        m_process.start(program, arguments, mode);
}

// Locally the empty argument list makes QProcess take the string whole: "/opt/my tool" runs that
// file, not "/opt/my" with the argument "tool".
void QProcessWrapper::start(const QString &program, QIODevice::OpenMode mode)
{
    if (remote(Protocol::QProcessStart2Arg)) {
        m_remoteEndAwaited = true;
        callDefault(Protocol::QProcessStart2Arg, program, qint32(mode));
    } else
        m_process.start(program, QStringList(), mode);
}

// The wrapper's enums take their values from QProcess, so a cast is enough in both directions.
// Over the connection they travel as qint32, whose width is fixed.
void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    if (remote(Protocol::QProcessSetProcessChannelMode))
        callDefault(Protocol::QProcessSetProcessChannelMode, qint32(mode));
    else
        m_process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    if (remote(Protocol::QProcessProcessChannelMode))
        return ProcessChannelMode(call<qint32>(Protocol::QProcessProcessChannelMode));
    return ProcessChannelMode(m_process.processChannelMode());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    if (remote(Protocol::QProcessSetReadChannel))
        callDefault(Protocol::QProcessSetReadChannel, qint32(channel));
    else
        m_process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    if (remote(Protocol::QProcessReadChannel))
        return ProcessChannel(call<qint32>(Protocol::QProcessReadChannel));
    return ProcessChannel(m_process.readChannel());
}

// The value is kept by the process that the call reached, so it has to be set while the same
// backend is in use as for the start() it is meant for. The same holds for the environment and the
// channel settings.
void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    if (remote(Protocol::QProcessSetWorkingDirectory))
        callDefault(Protocol::QProcessSetWorkingDirectory, dir);
    else
        m_process.setWorkingDirectory(dir);
}

QString QProcessWrapper::workingDirectory() const
{
    if (remote(Protocol::QProcessWorkingDirectory))
        return call<QString>(Protocol::QProcessWorkingDirectory);
    return m_process.workingDirectory();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    if (remote(Protocol::QProcessSetEnvironment))
        callDefault(Protocol::QProcessSetEnvironment, environment);
    else
        m_process.setEnvironment(environment);
}

QStringList QProcessWrapper::environment() const
{
    if (remote(Protocol::QProcessEnvironment))
        return call<QStringList>(Protocol::QProcessEnvironment);
    return m_process.environment();
}

// In remote mode the caller is blocked and m_lock held for the whole wait, so no poll gets
// through. Signals recorded meanwhile are emitted at a later tick. A time of -1 waits without
// limit.
bool QProcessWrapper::waitForStarted(int msecs)
{
    if (remote(Protocol::QProcessWaitForStarted))
        return call<bool>(Protocol::QProcessWaitForStarted, qint32(msecs));
    return m_process.waitForStarted(msecs);
}

// In remote mode true can be returned before the wrapper has emitted finished(), which still has
// to be fetched by a poll. Code that depends on the signal must go back to the event loop first.
bool QProcessWrapper::waitForFinished(int msecs)
{
    if (remote(Protocol::QProcessWaitForFinished))
        return call<bool>(Protocol::QProcessWaitForFinished, qint32(msecs));
    return m_process.waitForFinished(msecs);
}

// The result counts the bytes accepted for writing, or is -1 on failure; bytesWritten() tells
// later what has gone to the program.
qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (remote(Protocol::QProcessWrite))
        return call<qint64>(Protocol::QProcessWrite, data);
    return m_process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    if (remote(Protocol::QProcessCloseWriteChannel))
        callDefault(Protocol::QProcessCloseWriteChannel);
    else
        m_process.closeWriteChannel();
}

// Reads the channel selected with setReadChannel(), while the two methods below name theirs.
QByteArray QProcessWrapper::readAll()
{
    if (remote(Protocol::QProcessReadAll))
        return call<QByteArray>(Protocol::QProcessReadAll);
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (remote(Protocol::QProcessReadAllStandardOutput))
        return call<QByteArray>(Protocol::QProcessReadAllStandardOutput);
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (remote(Protocol::QProcessReadAllStandardError))
        return call<QByteArray>(Protocol::QProcessReadAllStandardError);
    return m_process.readAllStandardError();
}

// Asks the helper at the moment of the call, so the answer can be ahead of the signals: it may be
// NotRunning while finished() still waits for the next tick.
QProcess::ProcessState QProcessWrapper::state() const
{
    if (remote(Protocol::QProcessState))
        return QProcess::ProcessState(call<qint32>(Protocol::QProcessState));
    return m_process.state();
}

int QProcessWrapper::exitCode() const
{
    if (remote(Protocol::QProcessExitCode))
        return int(call<qint32>(Protocol::QProcessExitCode));
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    if (remote(Protocol::QProcessExitStatus))
        return QProcess::ExitStatus(call<qint32>(Protocol::QProcessExitStatus));
    return m_process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    if (remote(Protocol::QProcessErrorString))
        return call<QString>(Protocol::QProcessErrorString);
    return m_process.errorString();
}

void QProcessWrapper::terminate()
{
    if (remote(Protocol::QProcessTerminate))
        callDefault(Protocol::QProcessTerminate);
    else
        m_process.terminate();
}

void QProcessWrapper::kill()
{
    if (remote(Protocol::QProcessKill))
        callDefault(Protocol::QProcessKill);
    else
        m_process.kill();
}

void QProcessWrapper::setCancelTimeout(int msecs)
{
    m_cancelTimeout = msecs;
}

// Blocks for up to m_cancelTimeout. With 10000, a program that ends 2 seconds after terminate()
// makes the wait return true and is not killed; one that ignores it is killed after 10 seconds. A
// process still in the Starting state gets no terminate() but is waited for and then killed. With
// a negative timeout the wait has no limit, so a program that never ends is never killed.
void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        terminate();
    // The end of a killed program arrives as finished() through the event loop.
    if (!waitForFinished(m_cancelTimeout))
        kill();
}

void QProcessWrapper::processSignals()
{
    // Signals of a process in the helper are fetched by polling; a local
    // process delivers its own.
    if (!isConnectedToServer())
        return;
    // A remote call in progress holds the lock; its signals wait for the next
    // tick. A slot that spins an event loop gets no nested poll, so that one
    // batch is emitted whole and in order.
    if (m_emitting || !m_lock.tryLockForRead())
        return;
    QVariantList list;
    try {
        // The guard belongs to the try block, so the lock is released as soon as the reply is in,
        // and on an exception before the handler runs. The handler emits finished(), and a slot
        // making a remote call there would otherwise block on this lock.
        const auto unlock = qScopeGuard([this] { m_lock.unlock(); });
        list = callRemoteMethod<QVariantList>(QString::fromLatin1(Protocol::GetQProcessSignals));
    } catch (const Error &error) {
        // Nothing may leave a timer slot: the helper is gone, so polling ends, and
        // whoever waits for the process's end learns now that none will be told.
        qCWarning(lcServer).noquote() << error.message();
        m_timer.stop();
        // The flag is cleared before the emission, so the end is told once, and a slot that starts
        // the next process can set it again without losing it.
        if (std::exchange(m_remoteEndAwaited, false))
            emit finished(-1, QProcess::CrashExit);
        // Nothing of the object is used after the emission, since a slot may have deleted it.
        return;
    }
    // Emitted without the lock: a slot connected directly may call the wrapper,
    // as the execute operation's output reader does.
    // A slot may delete the wrapper: then the batch ends and nothing of it is touched.
    const QPointer<QProcessWrapper> alive(this);
    m_emitting = true;
    // Resets the flag on every way out, also when a slot throws. The guard refers to alive, which
    // must therefore be declared before it: locals are destroyed in reverse order.
    const auto done = qScopeGuard([this, &alive] {
        if (alive)
            m_emitting = false;
    });
    // Takes the argument that follows a name. On an empty list it gives an invalid QVariant, which
    // converts to 0, where takeFirst() would not be allowed.
    const auto next = [&list]() { return list.isEmpty() ? QVariant() : list.takeFirst(); };
    // The list is flat: the names for started and finished followed by 3 and 0 lead to started()
    // and then finished(3, NormalExit). It is a local variable, so it outlives a wrapper deleted
    // by a slot, and alive is checked again before each name.
    while (alive && !list.isEmpty()) {
        // A name that matches no branch is dropped, but its arguments are not: they would be read
        // as names next. A new signal with arguments therefore needs a branch here that takes
        // them.
        const QString name = list.takeFirst().toString();
        if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            emit started();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            emit readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            emit aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            emit readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            emit readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            emit readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalBytesWritten)) {
            emit bytesWritten(next().toLongLong());
        } else if (name == QLatin1String(Protocol::QProcessSignalError)) {
            emit errorOccurred(QProcess::ProcessError(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged)) {
            emit stateChanged(QProcess::ProcessState(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished)) {
            // Taken in a statement of its own, because the order in which function arguments are
            // evaluated is unspecified: two next() calls inside the emit could swap code and
            // status.
            const int exitCode = next().toInt();
            // Cleared before the emission, as a slot may call start() again, which sets it for the
            // new process.
            m_remoteEndAwaited = false;
            emit finished(exitCode, QProcess::ExitStatus(next().toInt()));
        }
    }
}

// False is returned both when the helper is not in use and when the start failed there; handled
// tells the two apart, so that callers work locally in the first case only. pid may be null and is
// not written unless the helper answered.
bool QProcessWrapper::startDetachedRemote(const char *command, const QString &program,
    const QStringList &arguments, const QString &workingDirectory, qint64 *pid, bool *handled)
{
    // A connection of its own, so that no other wrapper's call is waited for.
    QProcessWrapper wrapper;
    *handled = wrapper.remote(command);

    if (!*handled)
        return false;
    // The reply holds success first and the process id second.
    const auto result = wrapper.call<QPair<bool, qint64>>(command, program, arguments,
        workingDirectory);
    if (pid)
        *pid = result.second;
    return result.first;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    bool handled = false;
    const bool result = startDetachedRemote(Protocol::QProcessStartDetached, program, arguments,
        workingDirectory, pid, &handled);
    // The qualification is needed: inside the class the bare name would find this member and not
    // the function in the namespace. pid is still untouched when the local start runs.
    return handled ? result : Tessel::startDetached(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    // The directory is resolved here, in the calling process, so a program started by the helper
    // gets the caller's current directory and not the helper's.
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

// Differs from startDetached() in the command it sends and in its local fallback, which is
// QProcess's own function.
bool QProcessWrapper::startDetached2(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    bool handled = false;
    const bool result = startDetachedRemote(Protocol::QProcessStartDetached2, program, arguments,
        workingDirectory, pid, &handled);
    return handled ? result : QProcess::startDetached(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached2(const QString &program, const QStringList &arguments)
{
    return startDetached2(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached2(const QString &program)
{
    return startDetached2(program, QStringList());
}

} // namespace Tessel
