#include "remoteclient.h"

#include <QDir>

namespace Tessel {

// Holds the configuration the helper will need. Starting the helper is not
// available yet, so remote mode cannot be switched on: setActive(true)
// leaves isActive() false and callers take their local path.
class RemoteClientPrivate
{
public:
    QString socketName;
    QString key = Protocol::defaultKey();
    Protocol::Mode mode = Protocol::Debug;
    Protocol::StartAs startAs = Protocol::User;
    bool active = false;
    bool authorizationFallbackDisabled = false;
};

static RemoteClient *s_instance = nullptr;

RemoteClient::RemoteClient()
    : d(std::make_unique<RemoteClientPrivate>())
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    if (!s_instance)
        s_instance = new RemoteClient;
    return *s_instance;
}

void RemoteClient::destroy()
{
    if (s_instance == this) {
        s_instance = nullptr;
        delete this;
    }
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    d->socketName = socketPathName(socketName);
    d->key = key;
    d->mode = mode;
    if (mode == Protocol::Production)
        d->startAs = startAs;
}

QString RemoteClient::socketName() const
{
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    return d->key;
}

QString RemoteClient::socketPathName(const QString &socketName) const
{
    if (socketName.startsWith(QLatin1Char('/')))
        return socketName;
    return QDir::tempPath() + QLatin1Char('/') + socketName;
}

bool RemoteClient::isActive() const
{
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    // Switching on needs a running helper; until the helper can be started,
    // remote mode stays off.
    if (!active)
        d->active = false;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    d->authorizationFallbackDisabled = disabled;
}

void RemoteClient::shutdown()
{
    d = std::make_unique<RemoteClientPrivate>();
}

} // namespace Tessel
