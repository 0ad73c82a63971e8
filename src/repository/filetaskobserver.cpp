/*
 * Turns the byte counts of one transfer into a percentage, a rate and a readable status line.
 * Samples collect in m_intervalBytes until a timer tick moves them into a ring and recomputes
 * m_bytesPerSecond, which progressText() then reads. The first sample starts the timer; finishing
 * or destruction stops it.
 */
#include "filetaskobserver.h"

#include "utils.h"

#include <QtCore/QCoreApplication>

namespace Tessel {

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_dataHash(algorithm)
{
}

void FileTaskObserver::startSampling()
{
    m_samplingTimerId = startTimer(m_samplingInterval, Qt::CoarseTimer);
}

void FileTaskObserver::setDownloadFinished(bool finished)
{
    m_downloadFinished = finished;
    if (finished && m_samplingTimerId >= 0) {
        killTimer(m_samplingTimerId);
        // Marks the timer as gone, so the destructor does not kill it twice and a later sample
        // would start a new one.
        m_samplingTimerId = -1;
    }
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_samplingTimerId >= 0)
        killTimer(m_samplingTimerId);
}

int FileTaskObserver::progressValue() const
{
    // An unknown total, or more bytes than expected, gives 0 instead of a value above 100.
    if (m_bytesToTransfer <= 0 || m_bytesTransfered > m_bytesToTransfer)
        return 0;
    // Multiplied before dividing, or integer division would give 0 until the end: 512 of 2048
    // bytes is 51200 / 2048 = 25.
    return int(m_bytesTransfered * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    static const char context[] = "Tessel::FileTaskObserver";
    QString text;
    if (m_bytesToTransfer > 0) {
        text = transferAmountText(context, m_bytesTransfered, m_bytesToTransfer);
    } else if (m_bytesTransfered > 0) {
        text = QCoreApplication::translate(context, "%1 received.")
                   .arg(humanReadableSize(m_bytesTransfered));
    }
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += QCoreApplication::translate(context, "(%1/sec)").arg(humanReadableSize(m_bytesPerSecond));

    // The rate is 0 until a tick has seen data, and dividing by it has to be avoided.
    if (m_bytesToTransfer > 0 && m_bytesPerSecond > 0)
        text += remainingTimeText(context, (m_bytesToTransfer - m_bytesTransfered) / m_bytesPerSecond);
    else
        text += QCoreApplication::translate(context, " - unknown time remaining.");
    return text;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    // The slot is the sample count modulo 50, so the 51st sample overwrites the first.
    Q_UNUSED(event)
    m_sampleRing[m_sampleCount % RingSize] = m_intervalBytes;
    ++m_sampleCount;
    m_intervalBytes = 0;
    m_bytesPerSecond = 0;

    // Early on only the filled slots count; averaging over all 50 would show too low a rate.
    const quint32 count = qMin<quint32>(m_sampleCount, RingSize);
    qint64 sum = 0;
    for (quint32 i = 0; i < count; ++i)
        sum += m_sampleRing[i];
    const qint64 mean = sum / qint64(count);
    // Scales the mean of one 100 ms interval to a second: 5000 bytes over 10 samples give a mean
    // of 500, hence 5000 bytes per second.
    m_bytesPerSecond = qint64(double(mean) * (1000.0 / m_samplingInterval));
}

QString transferAmountText(const char *context, qint64 done, qint64 total)
{
    QString received = humanReadableSize(done);
    const QString all = humanReadableSize(total);
    // The unit keeps its leading space, so " B" does not match a size ending in " KB".
    const QString unit = all.mid(all.indexOf(QLatin1Char(' ')));
    if (received.endsWith(unit))
        received.chop(unit.length());
    return QCoreApplication::translate(context, "%1 of %2").arg(received, all);
}

QString remainingTimeText(const char *context, qint64 seconds)
{
    // Each part is what the larger ones leave over: 93784 seconds give 1 day, 26 - 24 = 2 hours,
    // 1563 - 1440 - 120 = 3 minutes and a rest of 4.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 - 24 * days;
    const qint64 minutes = seconds / 60 - 1440 * days - 60 * hours;
    const qint64 rest = seconds % 60;

    QString daysText;
    QString hoursText;
    QString minutesText;
    QString secondsText;
    if (days > 0)
        daysText = QCoreApplication::translate(context, "%n day(s), ", nullptr, int(days));
    if (hours > 0)
        hoursText = QCoreApplication::translate(context, "%n hour(s), ", nullptr, int(hours));
    if (minutes > 0)
        minutesText = QCoreApplication::translate(context, "%n minute(s)", nullptr, int(minutes));
    // Seconds appear only when there is no minutes part, and 0 is shown as 1.
    if (minutesText.isEmpty() && rest >= 0)
        secondsText = QCoreApplication::translate(context, "%n second(s)", nullptr, int(qMax<qint64>(rest, 1)));
    return QCoreApplication::translate(context, " - %1%2%3%4 remaining.")
        .arg(daysText, hoursText, minutesText, secondsText);
}

} // namespace Tessel
