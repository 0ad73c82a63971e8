/*
 * Keeps an append-only list of records in a file beside a base file, tied to the exact state of
 * that base by a header holding its identity. Reading returns the records up to the first
 * incomplete or damaged one, and the length up to there; passing that length to open() resumes the
 * journal after them, while a shorter one than a header starts it anew. Appending frames the
 * records, writes them in one go and moves the known good end only on success, so a failed write
 * can be cut off again.
 */
#include "recordjournal.h"

#include "errors.h"
#include "globals.h"
#include "pathutils.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>
#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>

#include <sys/stat.h>

namespace Tessel {

namespace {

constexpr char Magic[] = "ORVOJRN1";
constexpr qsizetype MagicSize = 8;
// Magic, then the base's identity: present flag, device, inode, size, seconds, nanoseconds.
constexpr qsizetype HeaderSize = MagicSize + 1 + 5 * 8;
// Each record: its length and a checksum of its bytes, then the bytes.
constexpr qsizetype RecordHeaderSize = 4 + 2;

// Size and modification time are part of the identity, so writing to the base or replacing it
// makes an older journal fail the checked read. The base must therefore be finished before a new
// journal is opened for it.
QByteArray baseIdentity(const QString &basePath)
{
    QByteArray identity;
    QDataStream out(&identity, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // Device and inode have no form in the toolkit; a stat needs only the
    // right to look, which the user has wherever the record is read.
    struct stat info;
    if (::stat(QFile::encodeName(basePath).constData(), &info) != 0) {
        // A missing base gives the same 41 bytes in length, so the header stays at 49 and such a
        // journal matches only while the base is still missing.
        out << quint8(0) << quint64(0) << quint64(0) << qint64(0) << qint64(0) << qint64(0);
    } else {
        out << quint8(1) << quint64(info.st_dev) << quint64(info.st_ino) << qint64(info.st_size)
            << qint64(info.st_mtim.tv_sec) << qint64(info.st_mtim.tv_nsec);
    }
    return identity;
}

QByteArray framed(const QByteArray &record)
{
    QByteArray bytes;
    bytes.reserve(RecordHeaderSize + record.size());
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The fixed stream version keeps the layout independent of the toolkit's default.
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(record.size()) << quint16(qChecksum(record));
    bytes.append(record);
    return bytes;
}

} // namespace

RecordJournal::RecordJournal() = default;

RecordJournal::~RecordJournal()
{
    close();
}

QString RecordJournal::pathFor(const QString &basePath)
{
    return basePath + QLatin1String(".journal");
}

RecordJournal::Contents RecordJournal::read(const QString &basePath, Base base)
{
    Contents contents;
    QFile file(pathFor(basePath));
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    const QByteArray bytes = file.readAll();
    // The size is tested first so that the header is whole before it is compared. Unless the base
    // is to be checked, its identity is ignored and the magic alone decides.
    if (bytes.size() < HeaderSize || !bytes.startsWith(QByteArray(Magic, MagicSize))
        || (base == Base::Checked
            && bytes.mid(MagicSize, HeaderSize - MagicSize) != baseIdentity(basePath))) {
        return contents;
    }
    qsizetype position = HeaderSize;
    while (bytes.size() - position >= RecordHeaderSize) {
        QDataStream in(bytes.mid(position, RecordHeaderSize));
        in.setVersion(QDataStream::Qt_6_4);
        quint32 length = 0;
        quint16 checksum = 0;
        in >> length >> checksum;
        // A length reaching past the end is a record cut short. With one whole record of 100
        // bytes, position goes from 49 to 155, and anything torn after that stays outside
        // validLength.
        if (bytes.size() - position - RecordHeaderSize < qsizetype(length))
            break;
        const QByteArray record = bytes.mid(position + RecordHeaderSize, length);
        if (qChecksum(record) != checksum)
            break;
        contents.records.append(record);
        position += RecordHeaderSize + length;
    }
    contents.validLength = position;
    return contents;
}

// A resumed journal's header is not looked at again, so validLength should come from read() on the
// same base.
bool RecordJournal::open(const QString &basePath, qint64 validLength)
{
    close();
    m_path = pathFor(basePath);
    // The journal is readable by whoever may read the base.
    const QFileInfo base(basePath);
    constexpr int modeBits = 0x7077; // owner, group and other; not "this user"
    // The mask drops the bits for the current user: a base with mode 0640 gives 0x6040. Without a
    // base the mode is 0644.
    const QFileDevice::Permissions mode = base.exists()
        ? QFileDevice::Permissions(int(base.permissions()) & modeBits)
        : QFileDevice::Permissions(0x6044);
    const bool resume = validLength >= HeaderSize;
    // Never written through a link.
    const QString absolute = QFileInfo(m_path).absoluteFilePath();
    if (QFileInfo(absolute).isSymLink()) {
        m_error = QString::fromLatin1("Cannot open %1: %2").arg(m_path, systemErrorString(ELOOP));
        return false;
    }
    m_file.reset(QAbstractFileEngine::create(absolute));
    // Write-only would truncate what is resumed.
    if (!m_file->open(QIODevice::Unbuffered
            | (resume ? QIODevice::OpenMode(QIODevice::ReadWrite)
                      : QIODevice::WriteOnly | QIODevice::Truncate), mode)) {
        m_error = QString::fromLatin1("Cannot open %1: %2").arg(m_path, m_file->errorString());
        m_file.reset();
        return false;
    }
    if (resume) {
        // Cuts off whatever followed the last good record, so that new ones join directly onto it.
        if (!m_file->setSize(validLength) || !m_file->seek(validLength)) {
            m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path, m_file->errorString());
            close();
            return false;
        }
        m_size = validLength;
        return true;
    }
    // The mode given at opening is subject to the umask and does not change a file that already
    // existed, so it is set again here.
    m_file->setPermissions(uint(mode));
    m_size = 0;
    if (!writeAll(QByteArray(Magic, MagicSize) + baseIdentity(basePath))) {
        close();
        return false;
    }
    m_size = HeaderSize;
    return true;
}

bool RecordJournal::append(const QByteArray &record)
{
    return append(QList<QByteArray> { record });
}

bool RecordJournal::append(const QList<QByteArray> &records)
{
    if (!m_file) {
        m_error = QString::fromLatin1("The journal %1 is not open.").arg(m_path);
        return false;
    }
    QByteArray bytes;
    // Each record has its own frame, so a reader accepts them one by one, not as a group.
    for (const QByteArray &record : records)
        bytes += framed(record);
    if (writeAll(bytes)) {
        m_size += bytes.size();
        return true;
    }
    // A torn record must not hide the ones appended after it.
    if (!m_file->setSize(m_size) || !m_file->seek(m_size))
        close();
    return false;
}

bool RecordJournal::writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const qint64 written = m_file->write(data, left);
        // A write of 0 bytes would loop forever and carries no error of its own, so it is reported
        // as a full disk.
        if (written <= 0) {
            m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path,
                written < 0 ? m_file->errorString() : systemErrorString(ENOSPC));
            return false;
        }
        data += written;
        left -= written;
    }
    if (m_sync && !m_file->syncToDisk()) {
        m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path, m_file->errorString());
        return false;
    }
    return true;
}

// May be called repeatedly; the error text is kept, so callers can close after a failure and still
// report it.
void RecordJournal::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

void RecordJournal::remove(const QString &basePath)
{
    QFile journal(QFileInfo(pathFor(basePath)).absoluteFilePath());
    // A journal that was not there is no failure, so the warning needs an entry that still exists.
    if (!journal.remove() && entryExists(journal.fileName()))
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << pathFor(basePath) << ":"
            << journal.errorString();
}

} // namespace Tessel
