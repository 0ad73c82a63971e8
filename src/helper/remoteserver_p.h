#ifndef TESSEL_REMOTESERVER_P_H
#define TESSEL_REMOTESERVER_P_H

#include "helperintervals.h"
#include "helpersocketdirectory.h"
#include "localserver.h"
#include "protocol.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <memory>

namespace Tessel {

class RemoteServer;

class RemoteServerPrivate
{
    Q_DISABLE_COPY(RemoteServerPrivate)

public:
    explicit RemoteServerPrivate(RemoteServer *server)
        : q(server)
        , m_key(Protocol::defaultKey())
        , m_watchdog(std::make_unique<QTimer>())
    {
        m_watchdog->setInterval(HelperIntervals::serverIdle());
        m_watchdog->setSingleShot(true);
        m_authorizationDeadline.setInterval(HelperIntervals::serverIdle());
        m_authorizationDeadline.setSingleShot(true);
    }

    RemoteServer *q;
    LocalServer *m_localServer = nullptr;
    QString m_key;
    QString m_socketName;
    QThread m_thread;
    Protocol::Mode m_mode = Protocol::Debug;
    std::unique_ptr<QTimer> m_watchdog;
    std::unique_ptr<HelperSocketDirectory> m_socketDirectory;

    bool m_listening = false;
    QString m_error;
    // The ending of the first authorized client's process ends a production helper.
    int m_clientDescriptor = -1;
    // A production helper that nobody has authorized with in time ends even while
    // keep-alive connections come: nothing half-started stays behind.
    QTimer m_authorizationDeadline;
    std::unique_ptr<QSocketNotifier> m_clientWatch;
};

} // namespace Tessel

#endif // TESSEL_REMOTESERVER_P_H
