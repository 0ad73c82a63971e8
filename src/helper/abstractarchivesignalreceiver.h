#ifndef TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H
#define TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H

#include "signalrecordqueue.h"

#include <QtCore/QObject>
#include <QtCore/QVariant>

namespace Tessel {

class LibArchiveArchive;

// Records the signals of an archive engine in the helper, so that the client
// fetches them in order with its next poll. A child of the engine it observes.
class AbstractArchiveSignalReceiver : public SignalRecordQueue
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchiveSignalReceiver)

public:
    explicit AbstractArchiveSignalReceiver(LibArchiveArchive *archive);

private Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);
    void onDataBlockRequested();
    void onSeekRequested(qint64 offset, int whence);
    void onWorkerFinished();
};

} // namespace Tessel

#endif // TESSEL_ABSTRACTARCHIVESIGNALRECEIVER_H
