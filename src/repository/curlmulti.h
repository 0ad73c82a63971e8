#ifndef TESSEL_CURLMULTI_H
#define TESSEL_CURLMULTI_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>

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

    CurlMulti();
    ~CurlMulti() override;

    bool isValid() const { return m_multi != nullptr; }
    // Starts the transfer of reply's easy handle.
    bool add(HttpReply *reply, void *easy);
    // Takes the easy handle out, ended or not; it may be cleaned up then.
    void remove(void *easy);

    // The certificates in PEM form, converted once for a list used again.
    QByteArray pemOf(const QList<QSslCertificate> &certificates);

    // libcurl's own global set-up, once per process.
    static void initializeLibrary();

private:
    struct Watch;
    static int socketCallback(void *easy, int socket, int what, void *user, void *socketData);
    static int timerCallback(void *multi, long timeoutMs, void *user);
    void watch(int socket, int what);
    void socketAction(int socket, int mask);
    void readMessages();

    void *m_multi = nullptr;
    QTimer m_timer;
    QHash<int, Watch *> m_watches;
    QList<QSslCertificate> m_pemSource;
    QByteArray m_pem;
};

} // namespace Tessel

#endif // TESSEL_CURLMULTI_H
