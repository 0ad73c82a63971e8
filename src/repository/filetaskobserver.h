#ifndef TESSEL_FILETASKOBSERVER_H
#define TESSEL_FILETASKOBSERVER_H

#include "cryptographichash.h"
#include "observer.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <array>

namespace Tessel {

// Follows one copy or download: bytes done and expected, a rate averaged over
// the last five seconds, the running hash and the checksum the data should have.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    // Sampling runs from the first sample to the end: of thousands of queued
    // downloads only those receiving data keep a timer.
    void addSample(qint64 sample)
    {
        if (m_samplingTimerId < 0)
            startSampling();
        m_intervalBytes += sample;
    }

    void setBytesTransfered(qint64 bytes) { m_bytesTransfered = bytes; }
    void addBytesTransfered(qint64 bytes) { m_bytesTransfered += bytes; }
    qint64 bytesTransfered() const { return m_bytesTransfered; }

    void setBytesToTransfer(qint64 bytes) { m_bytesToTransfer = bytes; }
    qint64 bytesToTransfer() const { return m_bytesToTransfer; }

    void addCheckSumData(const QByteArray &data) { m_dataHash.addData(data); }
    void addCheckSumData(const char *data, qint64 length) { m_dataHash.addData(data, length); }
    void resetCheckSumData() { m_dataHash.reset(); }
    QByteArray checkSum() const { return m_dataHash.result(); }

    void setExpectedSha1(const QByteArray &sha1) { m_expectedSha1 = sha1; }
    QByteArray expectedSha1() const { return m_expectedSha1; }

    void setDownloadFinished(bool finished);
    bool downloadFinished() const { return m_downloadFinished; }

    void updateBytesDownloadedBeforeResume(qint64 bytes) { m_bytesDownloadedBeforeResume += bytes; }
    void updateTotalBytesDownloadedBeforeResume()
    {
        m_totalBytesDownloadedBeforeResume = m_bytesDownloadedBeforeResume;
    }
    qint64 totalBytesDownloadedBeforeResume() const { return m_totalBytesDownloadedBeforeResume; }

    // The sampling tick; tasks without an event loop call it directly.
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int RingSize = 50;
    void startSampling();

    int m_samplingTimerId = -1;
    const int m_samplingInterval = 100;
    qint64 m_bytesTransfered = 0;
    qint64 m_bytesToTransfer = 0;
    qint64 m_bytesDownloadedBeforeResume = 0;
    qint64 m_totalBytesDownloadedBeforeResume = 0;
    std::array<qint64, RingSize> m_sampleRing {};
    quint32 m_sampleCount = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_intervalBytes = 0;
    CryptographicHash m_dataHash;
    QByteArray m_expectedSha1;
    bool m_downloadFinished = false;
};

// Texts shared by the observer and the archive download job, translated in
// the given context: "%1 of %2" with the unit cut from the first size when
// both sizes share it, and " - ... remaining." for a number of seconds (all
// parts empty when it is negative).
QString transferAmountText(const char *context, qint64 done, qint64 total);
QString remainingTimeText(const char *context, qint64 seconds);

} // namespace Tessel

#endif // TESSEL_FILETASKOBSERVER_H
