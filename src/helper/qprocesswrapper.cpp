#include "qprocesswrapper.h"

#include "remoteclient.h"
#include "utils.h"

#include <QtCore/QDir>

namespace Tessel {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");

    m_timer.start(250);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);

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

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    m_process.start(program, arguments, mode);
}

void QProcessWrapper::start(const QString &program, QIODevice::OpenMode mode)
{
    m_process.start(program, QStringList(), mode);
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    m_process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    return ProcessChannelMode(m_process.processChannelMode());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    m_process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    return ProcessChannel(m_process.readChannel());
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    m_process.setWorkingDirectory(dir);
}

QString QProcessWrapper::workingDirectory() const
{
    return m_process.workingDirectory();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    m_process.setEnvironment(environment);
}

QStringList QProcessWrapper::environment() const
{
    return m_process.environment();
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return m_process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return m_process.waitForFinished(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return m_process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    m_process.closeWriteChannel();
}

QByteArray QProcessWrapper::readAll()
{
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return m_process.readAllStandardError();
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return m_process.state();
}

int QProcessWrapper::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return m_process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    return m_process.errorString();
}

void QProcessWrapper::terminate()
{
    m_process.terminate();
}

void QProcessWrapper::kill()
{
    m_process.kill();
}

void QProcessWrapper::setCancelTimeout(int msecs)
{
    m_cancelTimeout = msecs;
}

void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        terminate();
    if (!waitForFinished(m_cancelTimeout)) {
        kill();
        // The kill is delivered asynchronously; collect the child so that the
        // caller finds it ended.
        waitForFinished(m_cancelTimeout);
    }
}

void QProcessWrapper::processSignals()
{
    // Signals of a process in the helper are fetched by polling; a local
    // process delivers its own.
    if (!RemoteClient::instance().isActive())
        return;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return Tessel::startDetached(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

bool QProcessWrapper::startDetached2(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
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
