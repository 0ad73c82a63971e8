/*
 * Drives one libcurl multi handle from the Qt event loop. libcurl names the sockets and the
 * timeout it waits for through socketCallback and timerCallback; when a notifier or the timer
 * fires, socketAction lets libcurl work and readMessages then collects the ended transfers. Each
 * easy handle carries its HttpReply as private data, so the reply is found again without a map. A
 * waiting or running handle is either in m_queued or in m_active, and only the active ones have
 * been added to the multi handle.
 */
#include "curlmulti.h"

#include "curllibrary.h"
#include "httpreply.h"

#include <QtCore/QSocketNotifier>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Tessel {

// The notifiers of one socket. A notifier may be the one whose signal runs
// when libcurl drops the socket: it is disabled and deleted later.
struct CurlMulti::Watch
{
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier *)> read { nullptr, dispose };
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier *)> write { nullptr, dispose };

    static void dispose(QSocketNotifier *notifier)
    {
        // Disabled first: until the event loop deletes it, the notifier must not fire for a
        // descriptor libcurl may already have closed.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
};

CurlMulti::CurlMulti()
{
    // Without the library the engine stays invalid and each reply fails with the reason.
    if (!CurlLibrary::instance())
        return;
    m_multi = CurlLibrary::api().multi_init();
    if (!m_multi)
        return;
    // The callbacks are static; the data pointers set beside them lead back to this object.
    CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
    CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
    CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, MaxHostConnections);

    // Single shot, as libcurl asks for one timeout at a time and names the next one through
    // timerCallback.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Every reply holds this object: none has a handle in it any more.
    if (m_multi) {
        // Cleanup closes connections and may call back while doing so; without callbacks it cannot
        // reach m_watches during destruction.
        CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
        CurlLibrary::api().multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
        CurlLibrary::api().multi_cleanup(m_multi);
    }
    // No notifier's signal runs now: they go at once.
    for (auto &entry : m_watches) {
        // release() bypasses dispose, whose deleteLater would need another pass of the event loop.
        // The map then destroys empty pointers.
        delete entry.second->read.release();
        delete entry.second->write.release();
    }
}

bool CurlMulti::add(HttpReply *reply, void *easy)
{
    if (!m_multi)
        return false;
    // Set before the handle may be queued: startQueued reads the reply back from it.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_PRIVATE, reply);
    // With 64 transfers active the 65th waits, and the caller still gets true: its transfer is
    // accepted.
    if (int(m_active.size()) >= MaxActiveTransfers) {
        m_queued.push_back(easy);
        return true;
    }
    if (CurlLibrary::api().multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_active.insert(easy);
    return true;
}

void CurlMulti::remove(void *easy)
{
    // An active handle leaves libcurl and frees a place, which the queue takes at once. A handle
    // found in neither container, such as one readMessages has already taken out, is ignored.
    if (m_active.erase(easy) != 0) {
        CurlLibrary::api().multi_remove_handle(m_multi, easy);
        startQueued();
        return;
    }
    const auto queued = std::find(m_queued.begin(), m_queued.end(), easy);
    if (queued != m_queued.end())
        m_queued.erase(queued);
}

void CurlMulti::startQueued()
{
    while (!m_queued.empty() && int(m_active.size()) < MaxActiveTransfers) {
        CURL *easy = m_queued.front();
        m_queued.pop_front();
        if (CurlLibrary::api().multi_add_handle(m_multi, easy) == CURLM_OK) {
            m_active.insert(easy);
            continue;
        }
        // The refused handle has left the queue and never became active. Its reply is told as if
        // the transfer had ended, and the loop tries the next one.
        HttpReply *reply = nullptr;
        CurlLibrary::api().easy_getinfo(easy, CURLINFO_PRIVATE, &reply);
        if (reply)
            reply->transferDone(int(CURLE_FAILED_INIT));
    }
}

QByteArray CurlMulti::pemOf(const QList<QSslCertificate> &certificates)
{
    // The list is compared by value, so an equal list from another caller also gets the stored
    // text.
    if (certificates != m_pemSource) {
        m_pem.clear();
        for (const QSslCertificate &certificate : certificates)
            m_pem += certificate.toPem();
        m_pemSource = certificates;
    }
    return m_pem;
}

int CurlMulti::socketCallback(void *, int socket, int what, void *user, void *)
{
    static_cast<CurlMulti *>(user)->watch(socket, what);
    return 0;
}

int CurlMulti::timerCallback(void *, long timeoutMs, void *user)
{
    auto *self = static_cast<CurlMulti *>(user);
    // A negative timeout means that libcurl wants no timer. Others are capped at a day, 86400000
    // ms, which fits the int that QTimer takes.
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMulti::watch(int socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        m_watches.erase(socket);
        return;
    }
    std::unique_ptr<Watch> &entry = m_watches[socket];
    if (!entry)
        entry = std::make_unique<Watch>();
    // Notifiers are made when first wanted and then only switched: CURL_POLL_IN followed by
    // CURL_POLL_INOUT adds the write notifier, and a return to CURL_POLL_IN disables it but keeps
    // it.
    const auto ensure = [this, socket](auto &notifier, QSocketNotifier::Type type, bool wanted) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier.reset(new QSocketNotifier(socket, type));
            const int mask = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(notifier.get(), &QSocketNotifier::activated, this,
                    [this, socket, mask] { socketAction(socket, mask); });
        }
        notifier->setEnabled(true);
    };
    ensure(entry->read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    ensure(entry->write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlMulti::socketAction(int socket, int mask)
{
    if (!m_multi)
        return;
    int running = 0;
    CurlLibrary::api().multi_socket_action(m_multi, socket, mask, &running);
    readMessages();
}

void CurlMulti::readMessages()
{
    int left = 0;
    while (CURLMsg *message = CurlLibrary::api().multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        HttpReply *reply = nullptr;
        CurlLibrary::api().easy_getinfo(easy, CURLINFO_PRIVATE, &reply);
        // The message dies with the handle's removal; its parts are copied above.
        CurlLibrary::api().multi_remove_handle(m_multi, easy);
        // Out of the set before the reply hears of it, so a remove() of this handle from
        // transferDone finds nothing left to do.
        m_active.erase(easy);
        if (reply)
            reply->transferDone(int(result));
    }
    startQueued();
}

} // namespace Tessel
