#ifndef TESSEL_REMOTESERVERREPLY_H
#define TESSEL_REMOTESERVERREPLY_H

#include "protocol.h"

#include <QtCore/QDataStream>
#include <QtNetwork/QLocalSocket>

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
        Protocol::writeValue(stream, data);
        sendPacket(m_socket, QByteArray(Protocol::Reply), bytes);
        m_socket->flush();
        m_sent = true;
    }

private:
    QLocalSocket *m_socket;
    bool m_sent = false;
};

} // namespace Tessel

#endif // TESSEL_REMOTESERVERREPLY_H
