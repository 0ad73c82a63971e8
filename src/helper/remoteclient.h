#ifndef TESSEL_REMOTECLIENT_H
#define TESSEL_REMOTECLIENT_H

#include "protocol.h"

#include <QString>

#include <memory>

namespace Tessel {

class RemoteClientPrivate;

// The process-wide switch of the privileged helper. Every caller that must
// know whether work goes through the helper asks isActive().
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    static RemoteClient &instance();
    void destroy();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &socketName) const;

    bool isActive() const;
    void setActive(bool active);
    void setAuthorizationFallbackDisabled(bool disabled);
    void shutdown();

private:
    RemoteClient();
    ~RemoteClient();

    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Tessel

#endif // TESSEL_REMOTECLIENT_H
