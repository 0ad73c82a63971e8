/*
 * Carries a QIODevice over a Unix stream socket without an event loop. connectToServer() makes the
 * connection while the descriptor still blocks, then switches it to non-blocking; from then on
 * reading and writing try the system call first and go to waitFor() when the kernel has no data or
 * no room. waitForReadyRead() alone fills m_buffer, and readData() hands out what lies there
 * without touching the socket. An error closes the descriptor through fail(), which ends later
 * waits and writes.
 */
#include "helpersocket.h"

#include "errors.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tessel {

// What one read takes from the kernel at most: a data block arrives in a few reads.
static constexpr qsizetype ReadChunk = 256 * 1024;

// An interval of at least 1 ms keeps poll() from spinning at 0 or waiting without end on a
// negative value.
HelperSocket::HelperSocket(int stallInterval, std::function<bool()> stillAnswering)
    : m_stallInterval(stallInterval > 0 ? stallInterval : 1)
    , m_stillAnswering(std::move(stillAnswering))
{
}

HelperSocket::~HelperSocket()
{
    disconnectFromServer();
}

bool HelperSocket::connectToServer(const QString &path, int timeout)
{
    disconnectFromServer();
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A name as long as sun_path is refused too: one byte must remain for the closing zero, which
    // the zeroed address supplies.
    if (name.isEmpty() || name.size() >= qsizetype(sizeof(address.sun_path))) {
        setErrorString(tr("Invalid name of the helper's socket: %1").arg(path));
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setErrorString(systemErrorString(errno));
        return false;
    }
    // A blocking connect waits this long for room in a full backlog.
    const timeval limit { timeout / 1000, (timeout % 1000) * 1000 };
    // The limit is split into seconds and microseconds: 2500 ms become 2 s and 500000 µs.
    int result = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    while (result == 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // An interrupted connect goes on in the kernel: the next attempt may find it made.
        if (errno == EISCONN)
            break;
        if (errno != EINTR)
            result = -1;
    }
    // Non-blocking mode comes after the connect, since the send timeout works on a blocking
    // descriptor only.
    if (result != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        setErrorString(systemErrorString(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_buffer.clear();
    m_bufferStart = 0;
    QIODevice::open(QIODevice::ReadWrite);
    return true;
}

void HelperSocket::disconnectFromServer()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (isOpen())
        QIODevice::close();
}

// Closes the descriptor but leaves the device open, so bytes that arrived before the failure can
// still be read.
void HelperSocket::fail(const QString &reason)
{
    setErrorString(reason);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

qint64 HelperSocket::bytesAvailable() const
{
    // Unread bytes may lie in two places: the base class's own buffer and the part of m_buffer
    // after m_bufferStart.
    return QIODevice::bytesAvailable() + (m_buffer.size() - m_bufferStart);
}

bool HelperSocket::waitFor(short events, int msecs)
{
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        if (m_fd < 0)
            return false;
        const qint64 left = deadline.remainingTime();
        // With 12000 ms to wait and a stall interval of 5000 the steps are about 5000, 5000 and
        // 2000 ms; stillAnswering is asked after the first two, and the deadline ends the third.
        const int step = left < 0 ? m_stallInterval : int(qMin<qint64>(left, m_stallInterval));
        pollfd entry { m_fd, events, 0 };
        const int ready = ::poll(&entry, 1, step);
        // This also covers a hang-up or a socket error; the caller's next recv() or send() finds
        // out which.
        if (ready > 0)
            return true;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail(systemErrorString(errno));
            return false;
        }
        if (deadline.hasExpired()) {
            // A plain timeout keeps the connection, unlike the failures that go through fail():
            // the caller may wait again.
            setErrorString(tr("The privileged helper did not answer in time."));
            return false;
        }
        // A whole interval without progress: a busy helper still answers elsewhere.
        if (step == m_stallInterval && !(m_stillAnswering && m_stillAnswering())) {
            fail(tr("The privileged helper stopped answering."));
            return false;
        }
    }
}

bool HelperSocket::waitForReadyRead(int msecs)
{
    if (m_fd < 0)
        return false;
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        // What was read goes, so that a long stream of packets keeps the buffer small.
        if (m_bufferStart > 0) {
            m_buffer.remove(0, m_bufferStart);
            m_bufferStart = 0;
        }
        const qsizetype had = m_buffer.size();
        // The buffer grows by a full chunk before the read and is cut back to the bytes received
        // afterwards, to its old size when there were none.
        m_buffer.resize(had + ReadChunk);
        // Reading comes before waiting, so even a wait of 0 ms takes what has already arrived.
        const ssize_t received = ::recv(m_fd, m_buffer.data() + had, size_t(ReadChunk), 0);
        // Saved at once, because resizing the buffer may change errno.
        const int error = errno;
        m_buffer.resize(had + qMax<qsizetype>(received, 0));
        if (received > 0) {
            emit readyRead();
            return true;
        }
        if (received == 0) {
            fail(tr("The privileged helper closed the connection."));
            return false;
        }
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            fail(systemErrorString(error));
            return false;
        }
        const qint64 left = deadline.remainingTime();
        if (!waitFor(POLLIN, left < 0 ? -1 : int(left)))
            return false;
    }
}

qint64 HelperSocket::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, m_buffer.size() - m_bufferStart);
    // 0 means nothing yet on a live connection; -1 tells the reader that no more will come.
    if (count <= 0)
        return m_fd < 0 ? -1 : 0;
    std::memcpy(data, m_buffer.constData() + m_bufferStart, size_t(count));
    m_bufferStart += qsizetype(count);
    return count;
}

qint64 HelperSocket::writeData(const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        if (m_fd < 0)
            return -1;
        // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE, which ends the
        // process by default, instead of returning EPIPE.
        const ssize_t sent = ::send(m_fd, data + written, size_t(size - written), MSG_NOSIGNAL);
        if (sent > 0) {
            written += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(systemErrorString(errno));
            return -1;
        }
        if (!waitFor(POLLOUT, -1))
            return -1;
    }
    return written;
}

} // namespace Tessel
