#ifndef TESSEL_HELPERSOCKET_H
#define TESSEL_HELPERSOCKET_H

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>

#include <functional>

namespace Tessel {

// A client's connection to the helper that any thread may use, one at a time: it
// blocks in poll() on the calling thread and has no socket notifiers, so a proxy
// made on one thread keeps working on the threads the flows hand it to. No wait
// lasts for ever: after each stall interval without progress the wait asks
// stillAnswering whether the helper is alive, and fails when it is not (or when
// there is no such check).
class HelperSocket : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(HelperSocket)

public:
    explicit HelperSocket(int stallInterval, std::function<bool()> stillAnswering = {});
    ~HelperSocket() override;

    // Connects to the socket at path; a backlog that stays full fails after timeout ms.
    bool connectToServer(const QString &path, int timeout);
    void disconnectFromServer();
    // Until an error, a timeout or the helper's close was seen.
    bool isConnected() const { return m_fd >= 0; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Reads what has arrived, waiting up to msecs (-1: without a limit of its own)
    // for it; false on a timeout, a closed or broken connection or a helper that
    // stopped answering, with the reason in errorString().
    bool waitForReadyRead(int msecs) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    // Returns once every byte is sent; -1 when the connection fails meanwhile.
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Waits for events on the socket; false with the reason set when it fails.
    bool waitFor(short events, int msecs);
    void fail(const QString &reason);

    int m_fd = -1;
    const int m_stallInterval;
    const std::function<bool()> m_stillAnswering;
    QByteArray m_buffer;
    qsizetype m_bufferStart = 0;
};

} // namespace Tessel

#endif // TESSEL_HELPERSOCKET_H
