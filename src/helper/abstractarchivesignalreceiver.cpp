/*
 * Turns the signals of an archive engine into records for the client. The constructor connects
 * each signal to a slot, and the slot appends the signal's protocol name with its arguments to the
 * inherited queue. The slots decide nothing and answer nothing.
 */
#include "abstractarchivesignalreceiver.h"

#include "libarchivearchive.h"
#include "protocol.h"

#include <QtCore/QMutexLocker>

namespace Tessel {

AbstractArchiveSignalReceiver::AbstractArchiveSignalReceiver(LibArchiveArchive *archive)
    : SignalRecordQueue(archive)
{
    connect(archive, &AbstractArchive::currentEntryChanged, this,
        &AbstractArchiveSignalReceiver::onCurrentEntryChanged);
    connect(archive, &AbstractArchive::completedChanged, this,
        &AbstractArchiveSignalReceiver::onCompletedChanged);
    // This signal and the next two belong to LibArchiveArchive, which is why the constructor takes
    // that type and not the base class.
    connect(archive, &LibArchiveArchive::dataBlockRequested, this,
        &AbstractArchiveSignalReceiver::onDataBlockRequested);
    connect(archive, &LibArchiveArchive::seekRequested, this,
        &AbstractArchiveSignalReceiver::onSeekRequested);
    connect(archive, &LibArchiveArchive::workerFinished, this,
        &AbstractArchiveSignalReceiver::onWorkerFinished);
}

void AbstractArchiveSignalReceiver::onCurrentEntryChanged(const QString &filename)
{
    append(Protocol::AbstractArchiveSignalCurrentEntryChanged, { filename });
}

void AbstractArchiveSignalReceiver::onCompletedChanged(quint64 completed, quint64 total)
{
    // The arguments are stored by position, so the reader must take completed first and total
    // second.
    append(Protocol::AbstractArchiveSignalCompletedChanged, { completed, total });
}

void AbstractArchiveSignalReceiver::onDataBlockRequested()
{
    // Carries no arguments: the name alone is the request.
    append(Protocol::AbstractArchiveSignalDataBlockRequested);
}

void AbstractArchiveSignalReceiver::onSeekRequested(qint64 offset, int whence)
{
    append(Protocol::AbstractArchiveSignalSeekRequested, { offset, whence });
}

void AbstractArchiveSignalReceiver::onWorkerFinished()
{
    append(Protocol::AbstractArchiveSignalWorkerFinished);
}

} // namespace Tessel
