#ifndef TESSEL_CURLMULTI_H
#define TESSEL_CURLMULTI_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>

#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace Tessel {

class HttpReply;

// Runs the libcurl transfers of one network access manager on the event loop of
// its thread: libcurl's sockets are watched by socket notifiers and its timeouts
// by a timer, so transfers read their responses in blocks and share connections,
// at most six to a host. Transfers end through HttpReply::transferDone.
class CurlMulti : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CurlMulti)

public:
    static constexpr long MaxHostConnections = 6;
    // Transfers handed to libcurl at once; the rest wait here in order. libcurl
    // walks its handles when one is removed: thousands of them would make every
    // end cost as much as all.
    static constexpr int MaxActiveTransfers = 64;

    CurlMulti();
    ~CurlMulti() override;

    bool isValid() const { return m_multi != nullptr; }
    // Starts the transfer of reply's easy handle, or queues it.
    bool add(HttpReply *reply, void *easy);
    // Takes the easy handle out, ended, running or queued; it may be cleaned up then.
    void remove(void *easy);

    // The certificates in PEM form, converted once for a list used again.
    QByteArray pemOf(const QList<QSslCertificate> &certificates);

private:
    struct Watch;
    static int socketCallback(void *easy, int socket, int what, void *user, void *socketData);
    static int timerCallback(void *multi, long timeoutMs, void *user);
    void watch(int socket, int what);
    void socketAction(int socket, int mask);
    void readMessages();
    void startQueued();

    void *m_multi = nullptr;
    QTimer m_timer;
    std::unordered_map<int, std::unique_ptr<Watch>> m_watches;
    std::unordered_set<void *> m_active;
    std::deque<void *> m_queued;
    QList<QSslCertificate> m_pemSource;
    QByteArray m_pem;
};

} // namespace Tessel

#endif // TESSEL_CURLMULTI_H
