#ifndef TESSEL_REMOTECLIENT_P_H
#define TESSEL_REMOTECLIENT_P_H

#include "protocol.h"
#include "remoteobject.h"

#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <atomic>
#include <memory>

namespace Tessel {

class ClientSocketDirectory;
class RemoteClient;

class RemoteClientPrivate : public RemoteObject
{
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    explicit RemoteClientPrivate(RemoteClient *client);
    ~RemoteClientPrivate() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
        Protocol::StartAs startAs);
    // A production client whose socket has a plain name makes the directory only
    // the calling user can enter, and the socket path in it, once it starts a helper.
    void setPrivateSocketName(const QString &socketName);
    void maybeStartServer();
    void maybeStopServer();
    void stopKeepAlive();

    RemoteClient *q;
    QRecursiveMutex m_mutex;
    QString m_socketName;
    Protocol::StartAs m_startAs = Protocol::User;
    bool m_serverStarted = false;
    bool m_active = false;
    QString m_serverCommand;
    QStringList m_serverArguments;
    QString m_key;
    QThread m_thread;
    Protocol::Mode m_mode = Protocol::Debug;
    bool m_authorizationFallbackDisabled = false;
    std::atomic<bool> m_unresponsive { false };

    QString m_privateSocketName;
    std::unique_ptr<ClientSocketDirectory> m_socketDirectory;

private:
    bool makeSocketPath();
    void startKeepAlive();
    bool startHelper(bool elevate);
    bool offerFallback();
    void waitForAuthorization(bool byHand);
    // From now on every call through the helper fails at once.
    void helperLost(const char *reason);
};

} // namespace Tessel

#endif // TESSEL_REMOTECLIENT_P_H
