#ifndef TESSEL_NETWORKREACHABILITY_H
#define TESSEL_NETWORKREACHABILITY_H

#include <QtCore/QObject>
#include <QtNetwork/QNetworkInformation>

namespace Tessel {

// The one place the downloads learn about reachability changes: relays the
// network-information backend when one is loaded, and lets a caller (a test
// on a machine without a network manager) announce a change itself.
class NetworkReachability : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkReachability)

public:
    static NetworkReachability *instance();

    void announce(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

private:
    NetworkReachability();
    void attachBackend();

    bool m_backendAttached = false;
    bool m_backendRequested = false;
};

} // namespace Tessel

#endif // TESSEL_NETWORKREACHABILITY_H
