#include "recordjournal.h"

#include "errors.h"
#include "globals.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QIODevice>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

namespace {

constexpr char Magic[] = "ORVOJRN1";
constexpr qsizetype MagicSize = 8;
// Magic, then the base's identity: present flag, device, inode, size, seconds, nanoseconds.
constexpr qsizetype HeaderSize = MagicSize + 1 + 5 * 8;
// Each record: its length and a checksum of its bytes, then the bytes.
constexpr qsizetype RecordHeaderSize = 4 + 2;

QByteArray baseIdentity(const QString &basePath)
{
    QByteArray identity;
    QDataStream out(&identity, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    struct stat info;
    if (::stat(QFile::encodeName(basePath).constData(), &info) != 0) {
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
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(record.size()) << quint16(qChecksum(record));
    bytes.append(record);
    return bytes;
}

} // namespace

RecordJournal::~RecordJournal()
{
    close();
}

QString RecordJournal::pathFor(const QString &basePath)
{
    return basePath + QLatin1String(".journal");
}

RecordJournal::Contents RecordJournal::read(const QString &basePath)
{
    Contents contents;
    QFile file(pathFor(basePath));
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < HeaderSize || !bytes.startsWith(QByteArray(Magic, MagicSize))
        || bytes.mid(MagicSize, HeaderSize - MagicSize) != baseIdentity(basePath)) {
        return contents;
    }
    qsizetype position = HeaderSize;
    while (bytes.size() - position >= RecordHeaderSize) {
        QDataStream in(bytes.mid(position, RecordHeaderSize));
        in.setVersion(QDataStream::Qt_6_4);
        quint32 length = 0;
        quint16 checksum = 0;
        in >> length >> checksum;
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

bool RecordJournal::open(const QString &basePath, qint64 validLength)
{
    close();
    m_path = pathFor(basePath);
    const QByteArray path = QFile::encodeName(m_path);
    // The journal is readable by whoever may read the base.
    struct stat base;
    const mode_t mode = ::stat(QFile::encodeName(basePath).constData(), &base) == 0
        ? (base.st_mode & 0777) : 0644;
    const bool resume = validLength >= HeaderSize;
    m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW
        | (resume ? 0 : O_TRUNC), mode);
    if (m_fd < 0) {
        m_error = QString::fromLatin1("Cannot open %1: %2").arg(m_path, systemErrorString(errno));
        return false;
    }
    if (resume) {
        if (::ftruncate(m_fd, validLength) != 0 || ::lseek(m_fd, 0, SEEK_END) != validLength) {
            m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path,
                systemErrorString(errno));
            close();
            return false;
        }
        m_size = validLength;
        return true;
    }
    ::fchmod(m_fd, mode);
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
    if (m_fd < 0) {
        m_error = QString::fromLatin1("The journal %1 is not open.").arg(m_path);
        return false;
    }
    QByteArray bytes;
    for (const QByteArray &record : records)
        bytes += framed(record);
    if (writeAll(bytes)) {
        m_size += bytes.size();
        return true;
    }
    // A torn record must not hide the ones appended after it.
    if (::ftruncate(m_fd, m_size) != 0 || ::lseek(m_fd, 0, SEEK_END) != m_size)
        close();
    return false;
}

bool RecordJournal::writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path,
                systemErrorString(written < 0 ? errno : ENOSPC));
            return false;
        }
        data += written;
        left -= written;
    }
    if (::fdatasync(m_fd) != 0) {
        m_error = QString::fromLatin1("Cannot write %1: %2").arg(m_path, systemErrorString(errno));
        return false;
    }
    return true;
}

void RecordJournal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RecordJournal::remove(const QString &basePath)
{
    const QString path = pathFor(basePath);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << path << ":"
            << systemErrorString(errno);
}

} // namespace Tessel
