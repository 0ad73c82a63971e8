/*
 * Listens on a local socket, opened by name or through a descriptor from a socket directory, and
 * checks the peer of an accepted descriptor before starting a connection thread for it. Those
 * threads are children of the server, which is how shutdown() finds them to stop and join them.
 * The destructor goes through the same shutdown.
 */
#include "localserver.h"

#include "globals.h"
#include "helperplatform.h"
#include "helpersocketdirectory.h"
#include "remoteserverconnection.h"

#include <unistd.h>

namespace Tessel {

LocalServer::LocalServer(const QString &socketName, const QString &key, uint callerUid)
    : m_key(key)
    , m_callerUid(callerUid)
{
    // Only the socket's owner may connect; the helper hands the socket to its caller.
    setSocketOptions(QLocalServer::UserAccessOption);
    listen(socketName);
}

// Members initialize in declaration order, so ownerId() is read while the parameter still owns the
// directory; declaring m_directory ahead of m_callerUid would make this a null dereference.
LocalServer::LocalServer(std::unique_ptr<HelperSocketDirectory> directory, const QString &key)
    : m_key(key)
    , m_callerUid(directory->ownerId())
    , m_directory(std::move(directory))
{
    const qintptr descriptor = m_directory->listen();
    if (descriptor >= 0 && !listen(descriptor)) {
        ::close(int(descriptor));
        m_directory->removeSocket();
    }
}

LocalServer::~LocalServer()
{
    shutdown();
}

QString LocalServer::startError() const
{
    // The directory's error goes first: when it yields no descriptor, QLocalServer::listen() is
    // never called and has no error of its own.
    if (m_directory && !m_directory->errorString().isEmpty())
        return m_directory->errorString();
    return errorString();
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shuttingDown) {
        ::close(int(socketDescriptor));
        return;
    }
    HelperPlatform::Peer peer;
    if (!HelperPlatform::peer(qintptr(socketDescriptor), &peer)
        || !HelperPlatform::mayConnect(peer, m_callerUid)) {
        qCDebug(lcServer) << "Refused connection of user" << peer.uid;
        ::close(int(socketDescriptor));
        return;
    }

    auto *connection = new RemoteServerConnection(qintptr(socketDescriptor), m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    // Queued, so that shutdown() runs from the server's event loop: it waits for the connection
    // threads and must not run on one of them.
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown,
        Qt::QueuedConnection);
    connect(connection, &RemoteServerConnection::authorized, this, &LocalServer::clientAuthorized);
    connection->start(QThread::InheritPriority);
    emit newIncomingConnection();
}

void LocalServer::shutdown()
{
    // A repeated call, such as the destructor's after a requested shutdown, ends here without a
    // second shutdownRequested().
    if (m_shuttingDown && !isListening())
        return;
    m_shuttingDown = true;
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads) {
        thread->quit();
        thread->wait();
    }
    if (m_directory)
        m_directory->removeSocket();
    close();
    emit shutdownRequested();
}

} // namespace Tessel
