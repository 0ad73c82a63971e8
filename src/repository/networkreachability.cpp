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
    // Loaded on the first download rather than at start, so that runs that never go
    // online (a listing, say) load no network plugin; it lives on the application's
    // thread, where this object does.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (m_backendAttached)
        return;
    if (!QNetworkInformation::instance()) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        if (QThread::currentThread() != app->thread()) {
            if (!m_backendRequested) {
                m_backendRequested = true;
                QMetaObject::invokeMethod(this, [this] { attachBackend(); },
                    Qt::QueuedConnection);
            }
            return;
        }
        QNetworkInformation::loadDefaultBackend();
    }
    if (QNetworkInformation *backend = QNetworkInformation::instance()) {
        connect(backend, &QNetworkInformation::reachabilityChanged,
                this, &NetworkReachability::reachabilityChanged);
        m_backendAttached = true;
    }
}

} // namespace Tessel
