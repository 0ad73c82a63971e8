/*
 * Keeps a journal of progress in a folder and turns it back into state for a later run. begin()
 * writes one large record with the starting state; the mark methods then append short ones to the
 * same open journal, a kind byte and for some a number. read() replays the records in order into a
 * Contents, whose validLength resume() takes to go on with that journal. A mark can be stored only
 * after begin() or resume() has opened it. The static methods work from the folder's path alone.
 */
#include "setasiderecord.h"

#include "entrybatchwrapper.h"
#include "fileutils.h"
#include "globals.h"
#include "pathutils.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Tessel {

namespace {

// These numbers are stored on disk and read by later runs, so an existing one must keep its
// meaning.
enum Kind : quint8 {
    BeginRecord = 1,
    UndoingRecord = 2,
    PutBackRecord = 3,
    NewFromRecord = 4,
    RestoredRecord = 5,
    CompletedRecord = 6
};

QString basePath(const QString &directory)
{
    return directory + QLatin1String("/update");
}

// Puts the kind byte first and lets the callback stream the rest. markUndoing(5) gives nine bytes:
// 02, then 5 as a big-endian qint64.
template<typename Write>
QByteArray record(Kind kind, Write &&write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned to the version read() sets, so that the layout does not depend on the Qt that either
    // run was built with.
    out.setVersion(QDataStream::Qt_6_4);
    out << quint8(kind);
    write(out);
    return bytes;
}

} // namespace

SetAsideRecord::Contents SetAsideRecord::read(const QString &directory)
{
    Contents contents;
    const RecordJournal::Contents journal = RecordJournal::read(basePath(directory),
        RecordJournal::Base::Ignored);
    for (const QByteArray &bytes : journal.records) {
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_6_4);
        quint8 kind = 0;
        in >> kind;
        // Marks mean nothing without the starting state, so a journal that opens with another kind
        // yields begun == false.
        if (!contents.begun && kind != BeginRecord)
            break;
        if (kind == BeginRecord) {
            if (contents.begun)
                break;
            qint32 count = 0;
            in >> count;
            // The status check ends the loop at the first failed read, however large a damaged
            // count is.
            for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                OperationBlob blob;
                in >> blob.name >> blob.xml;
                contents.before.append(blob);
            }
            in >> contents.undone;
            in >> count;
            for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                LumoUpdater::LocalPackage package;
                in >> package;
                contents.records.append(package);
            }
            // A starting state that cannot be read whole is dropped altogether, with begun false
            // and validLength 0.
            if (in.status() != QDataStream::Ok)
                return Contents();
            contents.begun = true;
            continue;
        }
        // One type for all three numbers: the place marks widen their qint32 to qint64 when
        // writing to match this read.
        qint64 value = 0;
        if (kind == UndoingRecord || kind == PutBackRecord || kind == NewFromRecord)
            in >> value;
        // A damaged mark ends the replay, but the marks before it stand.
        if (in.status() != QDataStream::Ok)
            break;
        // A place that was undone and put back ends up in both sets; for newFrom the last mark
        // wins. A kind not listed here is skipped.
        if (kind == UndoingRecord)
            contents.undoing.insert(value);
        else if (kind == PutBackRecord)
            contents.putBack.insert(value);
        else if (kind == NewFromRecord)
            contents.newFrom = value;
        else if (kind == RestoredRecord)
            contents.restored = true;
        else if (kind == CompletedRecord)
            contents.completed = true;
    }
    contents.validLength = journal.validLength;
    return contents;
}

bool SetAsideRecord::begin(const QString &directory, const QList<OperationBlob> &before,
    const QList<qint32> &undone, const QList<LumoUpdater::LocalPackage> &records)
{
    // One wait for the disk, with the record: the header goes with it.
    m_journal.setSyncToDisk(false);
    if (!m_journal.open(basePath(directory)))
        return false;
    // The fields have to be streamed in exactly the order in which read() takes them out.
    return append(record(BeginRecord, [&](QDataStream &out) {
        out << qint32(before.size());
        for (const OperationBlob &blob : before)
            out << blob.name << blob.xml;
        out << undone << qint32(records.size());
        for (const LumoUpdater::LocalPackage &package : records)
            out << package;
    }), true);
}

bool SetAsideRecord::resume(const QString &directory, qint64 validLength)
{
    return m_journal.open(basePath(directory), validLength);
}

// The marks are written before or after the steps they name without waiting for
// the disk: a kill never loses what the system holds.
bool SetAsideRecord::markUndoing(qint32 place)
{
    return append(record(UndoingRecord, [place](QDataStream &out) { out << qint64(place); }),
        false);
}

bool SetAsideRecord::markPutBack(qint32 place)
{
    return append(record(PutBackRecord, [place](QDataStream &out) { out << qint64(place); }),
        false);
}

bool SetAsideRecord::markNewFrom(qint64 index)
{
    return append(record(NewFromRecord, [index](QDataStream &out) { out << index; }), false);
}

bool SetAsideRecord::markRestored()
{
    return append(record(RestoredRecord, [](QDataStream &) {}), false);
}

bool SetAsideRecord::markCompleted()
{
    return append(record(CompletedRecord, [](QDataStream &) {}), false);
}

bool SetAsideRecord::append(const QByteArray &bytes, bool sync)
{
    // Without an open journal this fails silently; only a failed write is logged.
    if (!m_journal.isOpen())
        return false;
    // Set on every call, since the journal keeps the setting: the marks after begin() would
    // otherwise wait for the disk too.
    m_journal.setSyncToDisk(sync);
    if (m_journal.append(bytes))
        return true;
    qCWarning(lcInstallerInstallLog).noquote() << m_journal.errorString();
    return false;
}

void SetAsideRecord::remove(const QString &directory)
{
    // The record last, so that a kill before it leaves what is left known to be unneeded.
    const QString cleaned = QDir::cleanPath(directory);
    // The parent folder: "/opt/app/aside" gives "/opt/app". The minimum of 1 keeps the slash for a
    // folder directly below the root, so "/aside" gives "/".
    const QString root = cleaned.left(qMax(qsizetype(1), cleaned.lastIndexOf(QLatin1Char('/'))));
    const QString journal = RecordJournal::pathFor(basePath(cleaned));
    EntryBatchWrapper batch;
    const QList<EntryBatch::State> state = batch.look(root, { cleaned });
    if (state.isEmpty() || state.first().kind == EntryBatch::Missing)
        return;
    QStringList paths;
    if (state.first().kind == EntryBatch::Directory) {
        const EntryBatch::Listing listing = batch.below(root, cleaned);
        // A tree not read whole is not removed in part.
        if (!listing.second.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(cleaned)
                << ":" << listing.second;
            return;
        }
        // Walked backwards, because a folder can go only after what it holds. The journal file is
        // held back for the second round.
        for (auto it = listing.first.crbegin(); it != listing.first.crend(); ++it) {
            if (it->first != journal || it->second.kind == EntryBatch::Directory)
                paths.append(it->first);
        }
    }
    QStringList failures;
    const auto removeAll = [&](const QStringList &list) {
        const QList<EntryBatch::Outcome> outcomes = batch.remove(root, list);
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            if (!outcomes.at(i).error.isEmpty())
                failures.append(native(list.at(i)) + QLatin1String(": ") + outcomes.at(i).error);
        }
        // The failures add up over both calls, so true means that nothing has failed so far.
        return failures.isEmpty();
    };
    // Nothing is removed through a link that stands there.
    QStringList last { cleaned };
    if (state.first().kind == EntryBatch::Directory)
        last = QStringList { journal, basePath(cleaned), cleaned };
    // The second round runs only if the first removed everything; otherwise the journal stays, and
    // read() still finds its marks beside what is left.
    if (removeAll(paths) && removeAll(last))
        return;
    qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(cleaned) << ":"
        << failures.join(QLatin1String("; "));
}

bool SetAsideRecord::removeTree(const QString &directory)
{
    // In one listing and one removal, by the helper where it owns the folder.
    const QString cleaned = QDir::cleanPath(directory);
    // Hands over the whole folder in one call, without holding the journal back until the rest is
    // gone as remove() does.
    const QStringList left = EntryBatchWrapper().removeTree(
        cleaned.left(qMax(qsizetype(1), cleaned.lastIndexOf(QLatin1Char('/')))), cleaned);
    if (left.isEmpty())
        return true;
    qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(cleaned) << ":"
        << left.join(QLatin1String("; "));
    return false;
}

} // namespace Tessel
