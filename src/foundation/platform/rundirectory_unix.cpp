#include "rundirectory.h"

#include "errors.h"

#include <QtCore/QByteArrayList>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

// The file a run holds locked while it lives. A directory without one is not judged:
// it is being made, or a version that locks nothing made it.
static const char LockName[] = "lock";
// A sweep of another run may take a directory between its making and its lock.
static constexpr int Attempts = 5;

static bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static int openDirectory(int base, const char *name)
{
    return ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

static QByteArrayList entryNames(int directory)
{
    QByteArrayList names;
    const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR *listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(listing);
    return names;
}

static void removeContents(int directory);

// By descriptors and without following a link: only the directory that was judged
// goes, whatever may have taken its name since. Entries that vanish meanwhile (the
// helper removing its own socket, another run's sweep) are no reason to stop.
static void removeTree(int parent, const char *name, const struct stat &judged)
{
    const int directory = openDirectory(parent, name);
    struct stat status {};
    if (directory < 0)
        return;
    if (::fstat(directory, &status) == 0 && sameEntry(status, judged)) {
        removeContents(directory);
        struct stat named {};
        if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(named, judged))
            ::unlinkat(parent, name, AT_REMOVEDIR);
    }
    ::close(directory);
}

static void removeContents(int directory)
{
    for (const QByteArray &name : entryNames(directory)) {
        struct stat status {};
        if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            removeTree(directory, name.constData(), status);
        else
            ::unlinkat(directory, name.constData(), 0);
    }
}

RunDirectory::RunDirectory(const QString &base, const QString &prefix)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        QTemporaryDir directory(base + QLatin1Char('/') + prefix + QLatin1String("XXXXXX"));
        if (!directory.isValid()) {
            m_error = directory.errorString();
            return;
        }
        const QByteArray lockPath = QFile::encodeName(directory.filePath(QLatin1String(LockName)));
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            0600);
        struct stat locked {};
        struct stat made {};
        // Still linked: no sweep took the directory before the lock was ours.
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &locked) == 0
            && locked.st_nlink > 0 && ::stat(QFile::encodeName(directory.path()).constData(), &made) == 0) {
            directory.setAutoRemove(false);
            m_path = directory.path();
            m_lock = lock;
            m_device = quint64(made.st_dev);
            m_inode = quint64(made.st_ino);
            m_error.clear();
            return;
        }
        m_error = QLatin1String("Cannot lock ") + QFile::decodeName(lockPath) + QLatin1String(": ")
            + systemErrorString(errno);
        if (lock >= 0) {
            ::close(lock);
            // Whoever took it removes it.
            directory.setAutoRemove(false);
        }
    }
}

RunDirectory::~RunDirectory()
{
    // Removed under the lock, so that no sweep meets it half-removed.
    if (!m_path.isEmpty()) {
        const QFileInfo info(m_path);
        const int base = ::open(QFile::encodeName(info.path()).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base >= 0) {
            struct stat made {};
            made.st_dev = dev_t(m_device);
            made.st_ino = ino_t(m_inode);
            removeTree(base, QFile::encodeName(info.fileName()).constData(), made);
            ::close(base);
        }
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

bool RunDirectory::isValid() const
{
    return !m_path.isEmpty();
}

QString RunDirectory::errorString() const
{
    return m_error;
}

QString RunDirectory::path() const
{
    return m_path;
}

QString RunDirectory::filePath(const QString &name) const
{
    return m_path.isEmpty() ? QString() : m_path + QLatin1Char('/') + name;
}

void RunDirectory::removeStale(const QString &base, const QString &prefix)
{
    const int baseDescriptor = openDirectory(AT_FDCWD, QFile::encodeName(base).constData());
    if (baseDescriptor < 0)
        return;
    const QByteArray nativePrefix = QFile::encodeName(prefix);
    for (const QByteArray &name : entryNames(baseDescriptor)) {
        if (!name.startsWith(nativePrefix))
            continue;
        const int directory = openDirectory(baseDescriptor, name.constData());
        if (directory < 0)
            continue;
        struct stat status {};
        struct stat lockStatus {};
        const int lock = ::openat(directory, LockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Only this user's own private directories, and only those no running run holds.
        const bool gone = ::fstat(directory, &status) == 0 && status.st_uid == ::geteuid()
            && (status.st_mode & 0077) == 0 && lock >= 0 && ::fstat(lock, &lockStatus) == 0
            && S_ISREG(lockStatus.st_mode) && lockStatus.st_uid == ::geteuid()
            && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        ::close(directory);
        if (gone)
            removeTree(baseDescriptor, name.constData(), status);
        if (lock >= 0)
            ::close(lock);
    }
    ::close(baseDescriptor);
}

} // namespace Tessel
