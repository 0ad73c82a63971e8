#ifndef TESSEL_LOCALSERVER_H
#define TESSEL_LOCALSERVER_H

#include <QtNetwork/QLocalServer>

#include <memory>

namespace Tessel {

class HelperSocketDirectory;

// The helper's listener: every accepted connection of the caller (or of root)
// gets a thread of its own; a connection of anybody else is closed at once.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    LocalServer(const QString &socketName, const QString &key, uint callerUid);
    // Listens on a socket made in the directory, for the directory's owner.
    LocalServer(std::unique_ptr<HelperSocketDirectory> directory, const QString &key);
    ~LocalServer() override;

    // Why the server does not listen.
    QString startError() const;

Q_SIGNALS:
    void shutdownRequested();
    void newIncomingConnection();
    void clientAuthorized(qint64 pid);

public Q_SLOTS:
    void shutdown();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    QString m_key;
    uint m_callerUid;
    bool m_shuttingDown = false;
    std::unique_ptr<HelperSocketDirectory> m_directory;
};

} // namespace Tessel

#endif // TESSEL_LOCALSERVER_H
