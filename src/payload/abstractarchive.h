/*
 * Declares the interface an archive handler implements and the entry type it reports. A caller
 * sets a file name, opens the archive, then extracts, creates or lists, and asks errorString() for
 * the reason of a failure. Progress is reported through signals, and cancel() is a slot.
 */
#ifndef TESSEL_ABSTRACTARCHIVE_H
#define TESSEL_ABSTRACTARCHIVE_H

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The state of an extraction worker; crosses the helper protocol as a signed 32-bit value.
enum ExtractStatus {
    ExtractSucceeded = 0,
    ExtractFailed = 1,
    ExtractCanceled = 2,
    ExtractUnfinished = 3
};

namespace Tessel {

// One member of an archive as list() reports it.
struct ArchiveEntry
{
    QString path;
    QDateTime lastModified;
    bool isDirectory = false;
    // Neither compared nor streamed, so an entry read from a stream keeps the value it had before,
    // which is false for a fresh one.
    bool isSymbolicLink = false;
    quint64 uncompressedSize = 0;
    quint16 permissionsMode = 0;
    qint32 extraFlags = 0; // -1: unspecified, matches any value
};

bool operator==(const ArchiveEntry &lhs, const ArchiveEntry &rhs);
inline bool operator!=(const ArchiveEntry &lhs, const ArchiveEntry &rhs) { return !(lhs == rhs); }

// isSymbolicLink does not travel.
QDataStream &operator<<(QDataStream &stream, const ArchiveEntry &entry);
QDataStream &operator>>(QDataStream &stream, ArchiveEntry &entry);

class AbstractArchive : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchive)

public:
    enum CompressionLevel {
        Non = 0,
        Fastest = 1,
        Fast = 3,
        Normal = 5,
        Maximum = 7,
        Ultra = 9
    };
    // Q_ENUM also declares the enum as a meta type, so it needs no Q_DECLARE_METATYPE as
    // ArchiveEntry does.
    Q_ENUM(CompressionLevel)

    explicit AbstractArchive(QObject *parent = nullptr);
    ~AbstractArchive() override = default;

    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual void close() = 0;
    virtual void setFilename(const QString &filename) = 0;

    // Virtual, so a handler can return a text from elsewhere instead of the one stored by
    // setErrorString().
    virtual QString errorString() const;

    virtual bool extract(const QString &dirPath) = 0;
    virtual bool extract(const QString &dirPath, quint64 totalFiles) = 0;
    virtual bool create(const QStringList &data) = 0;
    virtual QList<ArchiveEntry> list() = 0;
    virtual bool isSupported() = 0;

    virtual void setCompressionLevel(Tessel::AbstractArchive::CompressionLevel level);

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

public Q_SLOTS:
    virtual void cancel() = 0;

protected:
    void setErrorString(const QString &error);
    CompressionLevel compressionLevel() const;

private:
    QString m_error;
    // Applies until setCompressionLevel() is called.
    CompressionLevel m_compressionLevel = Normal;
};

} // namespace Tessel

// Has to stand at global scope, and before the constructor's qRegisterMetaType() call is compiled.
Q_DECLARE_METATYPE(Tessel::ArchiveEntry)

#endif // TESSEL_ABSTRACTARCHIVE_H
