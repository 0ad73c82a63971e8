#include "remoteobject.h"

#include "errors.h"
#include "globals.h"
#include "remoteclient.h"

#include <QtCore/QEventLoop>
#include <QtCore/QThread>

namespace Tessel {

static constexpr int StepTimeout = 30000;

static thread_local int t_connecting = 0;

namespace {
struct ConnectingScope
{
    ConnectingScope() { ++t_connecting; }
    ~ConnectingScope() { --t_connecting; }
    Q_DISABLE_COPY(ConnectingScope)
};
} // namespace

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

RemoteObject::~RemoteObject()
{
    if (!m_socket)
        return;
    if (QThread::currentThread() == m_socket->thread()
        && m_type != QLatin1String("RemoteClientPrivate")
        && m_socket->state() == QLocalSocket::ConnectedState) {
        while (m_socket->bytesToWrite() > 0 && m_socket->state() == QLocalSocket::ConnectedState) {
            QEventLoop loop;
            connect(m_socket.get(), &QLocalSocket::bytesWritten, &loop, &QEventLoop::quit);
            connect(m_socket.get(), &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
            loop.exec();
        }
        m_socket->disconnectFromServer();
        if (m_socket->state() != QLocalSocket::UnconnectedState
            && !m_socket->waitForDisconnected(StepTimeout)) {
            qCWarning(lcServer) << "Error while disconnecting from remote server:" << m_socket->error();
        }
    }
    m_socket.reset();
}

bool RemoteObject::isConnectedToServer() const
{
    return RemoteClient::instance().isActive() && m_socket
        && m_socket->state() == QLocalSocket::ConnectedState;
}

bool RemoteObject::connectingOnThisThread()
{
    return t_connecting > 0;
}

bool RemoteObject::socketConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

bool RemoteObject::authorize()
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    m_socket.reset();
    const ConnectingScope connecting;

    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
    if (socket->waitForConnected(StepTimeout)) {
        m_socket = std::move(socket);
        try {
            if (callRemoteMethod<bool>(QString::fromLatin1(Protocol::Authorize),
                    RemoteClient::instance().authorizationKey())) {
                return true;
            }
        } catch (const Error &) {
            // A helper that closes instead of answering has refused us.
        }
    }
    m_socket.reset();
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (!authorize())
        return false;

    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << m_type;
    for (const QVariant &argument : arguments)
        stream << argument;
    sendPacket(m_socket.get(), QByteArray(Protocol::Create), data);
    m_socket->flush();
    const QString command = QString::fromLatin1(Protocol::Create);
    waitForWritten(command);
    readData<QString>(command);
    return true;
}

bool RemoteObject::useServer(const char *command, const QVariantList &arguments)
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (connectToServer(arguments))
        return true;
    throw Error(unreachableError(QString::fromLatin1(command)));
}

QString RemoteObject::unreachableError(const QString &command)
{
    return tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
        "Bytes received: %3. Error: %4").arg(command).arg(0).arg(0)
        .arg(tr("The privileged helper cannot be reached."));
}

void RemoteObject::writePacket() const
{
    writeAll(m_socket.get(), m_packet);
    m_socket->flush();
}

void RemoteObject::waitForWritten(const QString &command) const
{
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(StepTimeout)
            && m_socket->state() != QLocalSocket::ConnectedState) {
            throwReadError(command);
        }
    }
}

void RemoteObject::throwReadError(const QString &command) const
{
    throw Error(tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
        "Bytes received: %3. Error: %4").arg(command).arg(0).arg(m_socket->bytesAvailable())
        .arg(m_socket->errorString()));
}

} // namespace Tessel
