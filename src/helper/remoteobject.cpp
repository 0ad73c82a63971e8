#include "remoteobject.h"

#include "errors.h"
#include "globals.h"
#include "helperintervals.h"
#include "remoteclient.h"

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

RemoteObject::~RemoteObject() = default;

bool RemoteObject::isConnectedToServer() const
{
    return RemoteClient::instance().isActive() && m_socket && m_socket->isConnected();
}

bool RemoteObject::connectingOnThisThread()
{
    return t_connecting > 0;
}

bool RemoteObject::socketConnected() const
{
    return m_socket && m_socket->isConnected();
}

bool RemoteObject::authorize()
{
    if (m_socket && m_socket->isConnected())
        return true;
    m_socket.reset();
    // A helper that stopped answering is not asked again by every later call.
    if (RemoteClient::instance().isUnresponsive())
        return false;
    const ConnectingScope connecting;

    auto socket = std::make_unique<HelperSocket>(HelperIntervals::keepAlive(), &RemoteObject::helperAnswers);
    if (socket->connectToServer(RemoteClient::instance().socketName(), StepTimeout)) {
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

bool RemoteObject::helperAnswers()
{
    RemoteClient &client = RemoteClient::instance();
    if (client.isUnresponsive())
        return false;
    const ConnectingScope connecting;
    // No check of its own: a probe that waits one interval in vain has its answer.
    HelperSocket probe(HelperIntervals::keepAlive());
    if (probe.connectToServer(client.socketName(), HelperIntervals::keepAlive())) {
        QByteArray packet;
        beginPacket(&packet, QByteArray(Protocol::Authorize));
        {
            QDataStream stream(&packet, QIODevice::WriteOnly | QIODevice::Append);
            stream << client.authorizationKey();
        }
        finishPacket(&packet);
        writeAll(&probe, packet);
        QByteArray command;
        QByteArray data;
        while (probe.isConnected()) {
            if (receivePacket(&probe, &command, &data, Protocol::MaxUnauthorizedPacketSize))
                return true;
            if (!probe.waitForReadyRead(-1))
                break;
        }
    }
    qCWarning(lcServer).noquote() << "No answer from the privileged helper:" << probe.errorString();
    client.setUnresponsive();
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (m_socket && m_socket->isConnected())
        return true;
    if (!authorize())
        return false;

    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << m_type;
    for (const QVariant &argument : arguments)
        stream << argument;
    sendPacket(m_socket.get(), QByteArray(Protocol::Create), data);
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
}

void RemoteObject::waitForWritten(const QString &command) const
{
    if (!m_socket->isConnected())
        throwReadError(command);
}

void RemoteObject::throwReadError(const QString &command) const
{
    throw Error(tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
        "Bytes received: %3. Error: %4").arg(command).arg(0).arg(m_socket->bytesAvailable())
        .arg(m_socket->errorString()));
}

} // namespace Tessel
