#include "networkreachability.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QThread>

namespace Tessel {

NetworkReachability::NetworkReachability()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

NetworkReachability *NetworkReachability::instance()
{
    static NetworkReachability *const reachability = new NetworkReachability;
    reachability->attachBackend();
    return reachability;
}

void NetworkReachability::announce(QNetworkInformation::Reachability reachability)
{
    emit reachabilityChanged(reachability);
}

void NetworkReachability::attachBackend()
{
    // The backend may be loaded after the first use; attach once it exists.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (m_backendAttached)
        return;
    if (QNetworkInformation *backend = QNetworkInformation::instance()) {
        connect(backend, &QNetworkInformation::reachabilityChanged,
                this, &NetworkReachability::reachabilityChanged);
        m_backendAttached = true;
    }
}

} // namespace Tessel
