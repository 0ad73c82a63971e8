/*
 * Packs a folder into an ISO 9660 disk image with libarchive and puts it in place only after
 * reading it back. createDiskImage writes to a temporary file beside the final path; ImageWriter
 * adds the entries and notes in a hash what each must look like. verify then opens the finished
 * file and strikes entries off that hash as it finds them matching. The writer has to be closed
 * before verify runs, and the final rename comes last. A failure before the rename leaves an image
 * already at the path untouched.
 */
#include "diskimage.h"

#include "errors.h"
#include "pathutils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace TesselTools {

namespace {

// Chunk size for reading source files and for reading the image back.
constexpr qint64 scBlockSize = 1024 * 1024;
// The primary volume descriptor holds at most 32 bytes of volume identifier.
constexpr int scVolumeIdSize = 32;

// archive_write_free() also closes an open archive, but its status is dropped here.
// ImageWriter::close() must therefore be called for a failure to be noticed.
struct ArchiveWriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct ArchiveReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// What the image must hold for one entry.
struct Expected
{
    // File type bits as lstat gives them. size and sha1 are filled for regular files only,
    // linkTarget for links only.
    mode_t type = 0;
    qint64 size = 0;
    bool executable = false;
    QByteArray sha1;
    QByteArray linkTarget;
};

// Messages name the final image path, since the temporary name would mean nothing to the user.
Tessel::Error imageError(const QString &imagePath, const QString &detail)
{
    return Tessel::Error(QString::fromLatin1("Cannot create disk image \"%1\": %2")
        .arg(Tessel::native(imagePath), detail));
}

QString archiveText(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown libarchive error");
}

// left() counts UTF-16 units, but the limit is in bytes: 32 letters "é" take 64 bytes, so the loop
// shortens the name to 16 letters. Chopping the string and not the bytes keeps UTF-8 sequences
// whole.
QByteArray volumeId(const QString &volumeName)
{
    QString name = volumeName.left(scVolumeIdSize);
    while (name.toUtf8().size() > scVolumeIdSize)
        name.chop(1);
    return name.toUtf8();
}

// Owns the libarchive writer for one image. Call add() for every entry, then close() once; when an
// exception ends the work early, the destructor only frees the writer.
class ImageWriter
{
public:
    ImageWriter(const QString &imagePath, const QString &volumeName, const QString &fileName)
        : m_imagePath(imagePath)
        , m_writer(archive_write_new())
    {
        if (!m_writer)
            throw imageError(m_imagePath, QStringLiteral("out of memory"));
        // The order matters to libarchive: format first, then its options, then open. The chain
        // stops at the first failing call, so the error text belongs to that call.
        if (archive_write_set_format_iso9660(m_writer.get()) != ARCHIVE_OK
            || archive_write_set_format_option(m_writer.get(), "iso9660", "volume-id",
                   volumeId(volumeName).constData()) != ARCHIVE_OK
            || archive_write_set_format_option(m_writer.get(), "iso9660", "rockridge", "1") != ARCHIVE_OK
            || archive_write_set_format_option(m_writer.get(), "iso9660", "joliet", "1") != ARCHIVE_OK
            || archive_write_open_filename(m_writer.get(), QFile::encodeName(fileName).constData())
                != ARCHIVE_OK) {
            throw imageError(m_imagePath, archiveText(m_writer.get()));
        }
    }

    // Writes one entry under name and records in expected what verify must find. name is the path
    // inside the image, while info locates the source on disk.
    void add(const QFileInfo &info, const QByteArray &name, QHash<QByteArray, Expected> *expected)
    {
        const QByteArray native = QFile::encodeName(info.absoluteFilePath());
        struct stat status;
        // lstat does not follow links, so a link is stored as a link and not as a copy of its
        // target.
        if (::lstat(native.constData(), &status) != 0)
            throw imageError(m_imagePath, QString::fromLatin1("cannot read \"%1\"").arg(info.filePath()));

        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &status);
        archive_entry_set_pathname(entry.get(), name.constData());

        Expected wanted;
        wanted.type = status.st_mode & S_IFMT;
        wanted.executable = status.st_mode & S_IXUSR;
        if (S_ISLNK(status.st_mode)) {
            // readlink adds no terminating zero; truncating to the returned length leaves a
            // properly ended string for libarchive.
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
            if (length < 0)
                throw imageError(m_imagePath, QString::fromLatin1("cannot read link \"%1\"").arg(info.filePath()));
            target.truncate(length);
            archive_entry_set_symlink(entry.get(), target.constData());
            // Sockets, pipes and devices are refused, because the image could not reproduce them
            // as ordinary content.
            wanted.linkTarget = target;
        } else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            throw imageError(m_imagePath, QString::fromLatin1("\"%1\" is no file, folder or link")
                .arg(info.filePath()));
        }
        // The header, with the size from lstat, has to precede the data. A libarchive warning
        // counts as failure too.
        if (archive_write_header(m_writer.get(), entry.get()) != ARCHIVE_OK)
            throw imageError(m_imagePath, archiveText(m_writer.get()));

        if (S_ISREG(status.st_mode)) {
            wanted.size = status.st_size;
            wanted.sha1 = writeData(info.absoluteFilePath(), status.st_size);
        }
        expected->insert(name, wanted);
    }

    void close()
    {
        // Finishing the image can still fail, for example on a full disk, and this is the call
        // that reports it.
        if (archive_write_close(m_writer.get()) != ARCHIVE_OK)
            throw imageError(m_imagePath, archiveText(m_writer.get()));
    }

private:
    // Writes exactly size bytes, the number the header announced, and returns the digest of what
    // was written. A file of 2.5 MiB goes in chunks of 1, 1 and 0.5 MiB. If the file has shrunk
    // meanwhile, read() returns 0 and this throws; bytes added meanwhile are left out. An empty
    // file skips the loop and gives the digest of no data, as verify computes it.
    QByteArray writeData(const QString &path, qint64 size)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw imageError(m_imagePath, QString::fromLatin1("cannot open \"%1\": %2").arg(path, file.errorString()));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        QByteArray buffer(scBlockSize, Qt::Uninitialized);
        qint64 written = 0;
        while (written < size) {
            const qint64 read = file.read(buffer.data(), qMin(scBlockSize, size - written));
            if (read <= 0)
                throw imageError(m_imagePath, QString::fromLatin1("cannot read \"%1\": %2").arg(path, file.errorString()));
            if (archive_write_data(m_writer.get(), buffer.constData(), size_t(read)) != read)
                throw imageError(m_imagePath, archiveText(m_writer.get()));
            hash.addData(QByteArrayView(buffer.constData(), read));
            written += read;
        }
        return hash.result();
    }

    QString m_imagePath;
    std::unique_ptr<archive, ArchiveWriteDeleter> m_writer;
};

// Reads the written image with libarchive's own reader and compares every entry
// with what was written: the folder is removed only after an image proven whole.
void verify(const QString &fileName, const QString &imagePath, QHash<QByteArray, Expected> expected)
{
    // expected is taken by value because found entries are erased from it.
    std::unique_ptr<archive, ArchiveReadDeleter> reader(archive_read_new());
    if (!reader || archive_read_support_format_iso9660(reader.get()) != ARCHIVE_OK
        || archive_read_open_filename(reader.get(), QFile::encodeName(fileName).constData(), scBlockSize)
            != ARCHIVE_OK) {
        throw imageError(imagePath, QStringLiteral("cannot read the image back: ") + archiveText(reader.get()));
    }

    const auto mismatch = [&imagePath](const QByteArray &name, const char *what) {
        return imageError(imagePath, QString::fromLatin1("the image does not hold \"%1\" as written (%2)")
            .arg(QString::fromUtf8(name), QLatin1String(what)));
    };
    QByteArray buffer(scBlockSize, Qt::Uninitialized);
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // The reader may give folders a trailing slash, but names were recorded without one. The
        // image's own root appears as "." and was never recorded.
        QByteArray name = archive_entry_pathname(entry);
        while (name.endsWith('/'))
            name.chop(1);
        if (name == "." || name.isEmpty())
            continue;
        // A name that occurs twice in the image also ends here, since its first occurrence has
        // been erased.
        const auto found = expected.constFind(name);
        if (found == expected.cend())
            throw mismatch(name, "unexpected entry");
        // Copied before erase(), which would leave the iterator dangling.
        const Expected wanted = found.value();
        expected.erase(found);

        const mode_t type = archive_entry_filetype(entry);
        if (type != wanted.type)
            throw mismatch(name, "type");
        if (type == AE_IFLNK && wanted.linkTarget != archive_entry_symlink(entry))
            throw mismatch(name, "link target");
        // Folders and links have no content to compare.
        if (type != AE_IFREG)
            continue;
        if (archive_entry_size(entry) != wanted.size)
            throw mismatch(name, "size");
        // Only the owner's execute bit is compared; other permission bits may differ without an
        // error.
        if (bool(archive_entry_perm(entry) & S_IXUSR) != wanted.executable)
            throw mismatch(name, "mode");
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (;;) {
            const la_ssize_t read = archive_read_data(reader.get(), buffer.data(), size_t(buffer.size()));
            if (read < 0)
                throw imageError(imagePath, archiveText(reader.get()));
            if (read == 0)
                break;
            hash.addData(QByteArrayView(buffer.constData(), read));
        }
        if (hash.result() != wanted.sha1)
            throw mismatch(name, "content");
    }
    // The loop ends on any status but ARCHIVE_OK, and only ARCHIVE_EOF means that the image was
    // read to its end.
    if (status != ARCHIVE_EOF)
        throw imageError(imagePath, archiveText(reader.get()));
    // Whatever is left was written but not found. The message names just one such entry.
    if (!expected.isEmpty())
        throw mismatch(expected.cbegin().key(), "missing");
}

} // namespace

// folder must not end in a slash: its last path component becomes the top folder of the image, and
// fileName() is empty for a path with a trailing slash.
void createDiskImage(const QString &folder, const QString &imagePath, const QString &volumeName)
{
    const QFileInfo top(folder);
    // Placed in the directory of the final image, because rename() cannot move a file across file
    // systems. Until auto-removal is switched off, a thrown error deletes it.
    QTemporaryFile image(imagePath + QLatin1String(".XXXXXX"));
    if (!image.open())
        throw imageError(imagePath, image.errorString());
    image.close();

    QHash<QByteArray, Expected> expected;
    {
        // The block ends the writer's life, so the file is closed and released before it is read
        // back.
        ImageWriter writer(imagePath, volumeName, image.fileName());
        const QByteArray topName = top.fileName().toUtf8();
        // The top folder goes in first, ahead of its contents.
        writer.add(top, topName, &expected);
        // Hidden and System bring in dot files and broken links. Links to folders are listed but
        // not entered, as FollowSymlinks is not set.
        QDirIterator it(top.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::System
            | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        const QDir base(top.absoluteFilePath());
        while (it.hasNext()) {
            it.next();
            // For the folder "/out/Setup.app", the file "/out/Setup.app/Contents/Info.plist" is
            // stored as "Setup.app/Contents/Info.plist".
            writer.add(it.fileInfo(), topName + '/' + base.relativeFilePath(it.filePath()).toUtf8(),
                &expected);
        }
        writer.close();
    }
    verify(image.fileName(), imagePath, expected);

    // QTemporaryFile creates files that only the owner can read, so the usual 0644 is set before
    // the image appears under its final name.
    if (!QFile::setPermissions(image.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        throw imageError(imagePath, image.errorString());
    }
    // rename(2) replaces an existing image in one step.
    if (::rename(QFile::encodeName(image.fileName()).constData(), QFile::encodeName(imagePath).constData()) != 0)
        throw imageError(imagePath, Tessel::systemErrorString(errno));
    // The temporary name no longer exists after the rename, so there is nothing left for the
    // destructor to remove.
    image.setAutoRemove(false);
}

} // namespace TesselTools
