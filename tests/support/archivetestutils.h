/*
 * Builds archives from lists of Member values, writes files and trees to disk, and turns a tree
 * into a map that can be compared. The entry helpers fill in a Member, and writeArchive() passes
 * it on to libarchive. makeSourceTree() and snapshot() go together: take a snapshot before packing
 * and after unpacking, and compare the two. Failures come back as false or as an empty array, so
 * callers have to check the result.
 */
#ifndef ARCHIVETESTUTILS_H
#define ARCHIVETESTUTILS_H

// Fixtures shared by the archive tests: crafted archives written with
// libarchive's own writer, and snapshots of directory trees.

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <archive.h>
#include <unistd.h>
#include <archive_entry.h>

namespace ArchiveTest {

// The type decides which fields count: data is used by File and Hardlink, target by the two link
// types. The helpers below fill the fields by position, so their order matters.
struct Member
{
    enum Type { File, Directory, Symlink, Hardlink };
    QByteArray path;
    Type type = File;
    QByteArray data;   // file contents
    QByteArray target; // link target
};

inline Member fileEntry(const QByteArray &path, const QByteArray &data)
{ return Member { path, Member::File, data, {} }; }
inline Member dirEntry(const QByteArray &path)
{ return Member { path, Member::Directory, {}, {} }; }
inline Member linkEntry(const QByteArray &path, const QByteArray &target)
{ return Member { path, Member::Symlink, {}, target }; }
inline Member hardlinkEntry(const QByteArray &path, const QByteArray &target, const QByteArray &data = {})
{ return Member { path, Member::Hardlink, data, target }; }

// Writes the members verbatim (no path cleaning), format and filter from the name.
inline bool writeArchive(const QString &fileName, const QList<Member> &members)
{
    archive *writer = archive_write_new();
    // A plain ".tar" gets its format set directly and no compression; for other names libarchive
    // chooses both from the extension.
    if (fileName.endsWith(QLatin1String(".tar")))
        archive_write_set_format_pax_restricted(writer);
    else
        archive_write_set_format_filter_by_ext(writer, fileName.toUtf8().constData());
    bool ok = archive_write_open_filename(writer, fileName.toUtf8().constData()) == ARCHIVE_OK;
    for (const Member &member : members) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.path.constData());
        // A fixed time keeps the entries independent of the clock.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (member.type) {
        case Member::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be known before the header is written; libarchive accepts no more
            // data for an entry than its header announced.
            archive_entry_set_size(entry, member.data.size());
            break;
        case Member::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Member::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, member.target.constData());
            break;
        case Member::Hardlink:
            // libarchive has no file type for hard links: the entry is a regular file, and the
            // hardlink target set below makes it a link.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_hardlink(entry, member.target.constData());
            archive_entry_set_size(entry, member.data.size());
            break;
        }
        // Only ARCHIVE_OK counts, so even a warning from libarchive stops the loop and makes the
        // result false.
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        if (ok && !member.data.isEmpty())
            ok = archive_write_data(writer, member.data.constData(), member.data.size()) == member.data.size();
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and can fail on its own. It stands left of && so that
    // it also runs after an earlier error.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// The same seed gives the same bytes, so contents can be rebuilt for a comparison instead of being
// stored.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// Creates missing parent directories and replaces an existing file. The flush brings errors in
// buffered writes into the result.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative path -> "d" for a directory, "l:<target>" for a link, the hash of a file's contents.
inline QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> result;
    // Hidden and System are needed to see dot files and broken links. Links to directories are
    // listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Cuts off root and one slash: "/tmp/a/data/empty" under "/tmp/a" becomes "data/empty".
        // root must therefore not end in a slash.
        const QString relative = path.mid(root.size() + 1);
        // Links are tested first because isDir() follows them and would report a link to a
        // directory as "d".
        if (info.isSymLink()) {
            char target[4096];
            // readlink() adds no terminating zero, so the returned length is used. A failure
            // returns -1, which becomes 0 and gives a bare "l:".
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            result.insert(relative, "l:" + QByteArray(target, int(qMax(ssize_t(0), length))));
        }
        else if (info.isDir())
            result.insert(relative, "d");
        else
            result.insert(relative, QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
    }
    return result;
}

// A small tree with text, a binary file larger than one read block, an empty
// file, a non-ASCII name, a hidden file, a nested directory and a symbolic link.
inline void makeSourceTree(const QString &root)
{
    writeFile(root + QLatin1String("/readme.txt"), "hello archive\n");
    // 3145745 bytes, the same on every call because the seed is fixed.
    writeFile(root + QLatin1String("/data/blob.bin"), randomBytes(3 * 1024 * 1024 + 17, 7));
    writeFile(root + QLatin1String("/data/empty"), QByteArray());
    writeFile(root + QString::fromUtf8("/data/gr\xc3\xbc\xc3\x9f""e.txt"), "non-ASCII name\n");
    writeFile(root + QLatin1String("/data/nested/.hidden"), "hidden\n");
    // The target is relative, so the link still works when the tree is copied elsewhere.
    QFile::link(QLatin1String("readme.txt"), root + QLatin1String("/link"));
}

inline bool run(const QString &program, const QStringList &arguments, const QString &workingDirectory,
    QByteArray *output = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False after 120 seconds or if the program did not start; output is then left untouched.
    if (!process.waitForFinished(120000))
        return false;
    const QByteArray all = process.readAll();
    // Filled before the exit code is checked, so callers also get the text of a failed program,
    // with its error output merged in.
    if (output)
        *output = all;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), all.constData());
        return false;
    }
    return true;
}

} // namespace ArchiveTest

// Lets a Member be stored in a QVariant and used in test data columns. The macro has to stand
// outside the namespace.
Q_DECLARE_METATYPE(ArchiveTest::Member)

#endif // ARCHIVETESTUTILS_H
