#ifndef TESSEL_REMOTESERVER_H
#define TESSEL_REMOTESERVER_H

#include "protocol.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>

#include <memory>

namespace Tessel {

class HelperSocketDirectory;
class RemoteServerPrivate;

// The privileged helper: listens on the local socket and serves each client
// connection on its own thread until "Shutdown" or, in production mode, until
// no new connection came for a while or the client's process has ended.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &authorizationKey, Protocol::Mode mode);
    // The checked directory of a production socket, when the caller has opened it
    // already; start() opens it itself otherwise.
    void setSocketDirectory(std::unique_ptr<HelperSocketDirectory> directory);
    void start();
    // Whether start() is listening; a helper that is not has nobody to serve.
    bool isListening() const;
    QString errorString() const;

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &socketName) const;

public Q_SLOTS:
    void restartWatchdog();

private:
    void watchClient(qint64 pid);

    QScopedPointer<RemoteServerPrivate> d;
};

} // namespace Tessel

#endif // TESSEL_REMOTESERVER_H
