/*
 * Each timer tick opens a local connection, and its connected signal closes it again without
 * sending anything.
 */
#include "keepaliveobject.h"

#include "helperintervals.h"
#include "remoteclient.h"

#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>

namespace Tessel {

KeepAliveObject::KeepAliveObject() = default;

void KeepAliveObject::start()
{
    // A repeated start() begins afresh instead of running two timers.
    delete m_timer;
    delete m_socket;
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);

    connect(m_timer, &QTimer::timeout, this, [this] {
        // A tick is skipped while the last connection is still being made or closed.
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
    });
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);

    m_timer->setInterval(HelperIntervals::keepAlive());
    m_timer->start();
}

} // namespace Tessel
