#include "remoteobject.h"

#include "errors.h"
#include "globals.h"
#include "helperintervals.h"
#include "remoteclient.h"

#include <QtCore/QDeadlineTimer>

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
    // One interval in all for the fresh connection: a call that waited one interval
    // in vain has its verdict within two.
    const QDeadlineTimer deadline(HelperIntervals::keepAlive());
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
        while (probe.isConnected() && !deadline.hasExpired()) {
            if (receivePacket(&probe, &command, &data, Protocol::MaxUnauthorizedPacketSize))
                return true;
            if (!probe.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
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

QString RemoteObject::lostHelperText()
{
    return tr("The privileged helper stopped answering.");
}

QString RemoteObject::unreachableError(const QString &command)
{
    // Asked for only while remote mode is on: the helper that was started is gone.
    if (RemoteClient::instance().isActive())
        RemoteClient::instance().setUnresponsive();
    return tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
        "Bytes received: %3. Error: %4").arg(command).arg(0).arg(0).arg(lostHelperText());
}

void RemoteObject::throwIfHelperLost(const QString &command) const
{
    // Once the helper is known lost, no call waits for it again.
    if (RemoteClient::instance().isUnresponsive())
        throw Error(unreachableError(command));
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
    // Closed, reset, broken or silent: the run learns one text however the helper
    // went. The next call starts over, and fails at once when nothing answers.
    throw Error(tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
        "Bytes received: %3. Error: %4").arg(command).arg(0).arg(m_socket->bytesAvailable())
        .arg(lostHelperText()));
}

} // namespace Tessel
