#ifndef TESSEL_SETASIDERECORD_H
#define TESSEL_SETASIDERECORD_H

#include "binarycontent.h"
#include "localpackagehub.h"
#include "recordjournal.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace Tessel {

// What an update undid and how far it got, kept in its set-aside folder from
// before the first step: the stored operations and the record of installed
// components as they were, which of the operations it undoes in which place of
// the folder, and the marks of its progress. A later run reads it to put the
// earlier version back or to finish the update. Neither components.xml nor the
// maintenance tool's data change form for it.
class SetAsideRecord
{
    Q_DISABLE_COPY(SetAsideRecord)

public:
    struct Contents
    {
        bool begun = false;
        // The stored operations before the update, in their order.
        QList<OperationBlob> before;
        // For each place in the folder (the undo order), the index in before.
        QList<qint32> undone;
        // The components listed before the update.
        QList<LumoUpdater::LocalPackage> records;
        // Places whose undo started, and those put back since.
        QSet<qint64> undoing;
        QSet<qint64> putBack;
        // From this index on, the stored operations are the update's new ones; -1: none yet.
        qint64 newFrom = -1;
        // What was undone is back; only the stored data remains to be written.
        bool restored = false;
        // The new versions are installed and recorded: what is aside may go.
        bool completed = false;
        qint64 validLength = 0;
    };

    SetAsideRecord() = default;

    static Contents read(const QString &directory);
    // Starts the record in the folder; false with errorString() otherwise.
    bool begin(const QString &directory, const QList<OperationBlob> &before,
        const QList<qint32> &undone, const QList<LumoUpdater::LocalPackage> &records);
    // Continues a record read from the folder.
    bool resume(const QString &directory, qint64 validLength);
    bool isOpen() const { return m_journal.isOpen(); }

    bool markUndoing(qint32 place);
    bool markPutBack(qint32 place);
    bool markNewFrom(qint64 index);
    bool markRestored();
    bool markCompleted();
    void close() { m_journal.close(); }
    QString errorString() const { return m_journal.errorString(); }

    // Removes the folder: the record first, so that what is left is known to be unneeded.
    static void remove(const QString &directory);
    // The folder and all it holds; false, with a warning naming what stays, otherwise.
    static bool removeTree(const QString &directory);

private:
    bool append(const QByteArray &record, bool sync);

    RecordJournal m_journal;
};

} // namespace Tessel

#endif // TESSEL_SETASIDERECORD_H
