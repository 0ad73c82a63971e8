#ifndef TESSEL_RECORDJOURNAL_H
#define TESSEL_RECORDJOURNAL_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
QT_END_NAMESPACE

namespace Tessel {

// An append-only file of records that extend a base file which is rewritten
// whole only now and then. Each append has reached the disk when it returns,
// so a checkpoint costs one small write however large the base has grown. The
// journal names the base it extends (device, inode, size, modification time):
// once the base is replaced, the journal is stale and reads as empty, so a kill
// between the base's rename and the journal's removal never applies a record twice.
class RecordJournal
{
    Q_DISABLE_COPY(RecordJournal)

public:
    struct Contents
    {
        // The whole records in the order they were appended; a record cut short
        // by a kill is left out with everything after it.
        QList<QByteArray> records;
        // The bytes up to the end of the last whole record; 0 when the journal
        // is missing, damaged or stale.
        qint64 validLength = 0;
    };

    RecordJournal();
    ~RecordJournal();

    // The journal beside a base file.
    static QString pathFor(const QString &basePath);
    // Base::Ignored reads a journal whose records hold whatever the base says,
    // such as a log of what a step wrote: replacing the base never makes it stale.
    enum class Base { Checked, Ignored };
    static Contents read(const QString &basePath, Base base = Base::Checked);

    // Opens the journal of the base for appending: continues a journal read with
    // validLength whole bytes (cutting off a torn tail), otherwise starts a new
    // one on the base as it is now. False with errorString() otherwise.
    bool open(const QString &basePath, qint64 validLength = 0);
    bool isOpen() const { return m_file != nullptr; }
    // The bytes of the journal up to its last whole record.
    qint64 size() const { return m_size; }
    // Off: an append returns once the system holds the records, which a kill
    // of the process never loses, without waiting for the disk.
    void setSyncToDisk(bool sync) { m_sync = sync; }
    // Appends records and waits until they are on the disk. A failed append
    // leaves the journal as it was before (or closed, to be resumed by open()).
    bool append(const QByteArray &record);
    bool append(const QList<QByteArray> &records);
    void close();
    QString errorString() const { return m_error; }

    // Removes the journal of a base (after the base was rewritten whole).
    static void remove(const QString &basePath);

private:
    bool writeAll(const QByteArray &bytes);

    // The engine the toolkit picks for the name, so that the helper writes
    // while remote mode is on; an engine, as QFile offers no sync to disk.
    std::unique_ptr<QAbstractFileEngine> m_file;
    qint64 m_size = 0;
    bool m_sync = true;
    QString m_path;
    QString m_error;
};

} // namespace Tessel

#endif // TESSEL_RECORDJOURNAL_H
