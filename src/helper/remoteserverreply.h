#ifndef TESSEL_REMOTESERVERREPLY_H
#define TESSEL_REMOTESERVERREPLY_H

#include "protocol.h"

#include <QtCore/QDataStream>
#include <QtCore/QPair>
#include <QtNetwork/QLocalSocket>

#include <type_traits>

namespace Tessel {

// The one answer to one request: whatever a handler sends first goes out, and
// a request that nobody answered gets "DefaultReply" when the reply goes away.
class RemoteServerReply
{
    Q_DISABLE_COPY(RemoteServerReply)

public:
    explicit RemoteServerReply(QLocalSocket *socket);
    ~RemoteServerReply();

    template<typename T>
    void send(const T &data)
    {
        if (m_sent || m_socket->state() != QLocalSocket::ConnectedState)
            return;
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        write(stream, data);
        sendPacket(m_socket, QByteArray(Protocol::Reply), bytes);
        m_socket->flush();
        m_sent = true;
    }

private:
    template<typename T>
    static void write(QDataStream &stream, const T &value)
    {
        if constexpr (std::is_enum_v<T>)
            stream << qint32(value);
        else
            stream << value;
    }

    template<typename A, typename B>
    static void write(QDataStream &stream, const QPair<A, B> &value)
    {
        write(stream, value.first);
        write(stream, value.second);
    }

    QLocalSocket *m_socket;
    bool m_sent = false;
};

} // namespace Tessel

#endif // TESSEL_REMOTESERVERREPLY_H
