#ifndef TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H
#define TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QVariant>

namespace Tessel {

class LibArchiveArchive;

// Records the signals of an archive engine in the helper, so that the client
// fetches them in order with its next poll. A child of the engine it observes.
class AbstractArchiveSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchiveSignalReceiver)

public:
    explicit AbstractArchiveSignalReceiver(LibArchiveArchive *archive);

    // The records so far, the queue left empty; one record is never split.
    QVariantList takeSignals();

private Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);
    void onDataBlockRequested();
    void onSeekRequested(qint64 offset, int whence);
    void onWorkerFinished();

private:
    void append(const char *name, const QVariantList &arguments = QVariantList());

    QMutex m_lock;
    QVariantList m_signals;
};

} // namespace Tessel

#endif // TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H
