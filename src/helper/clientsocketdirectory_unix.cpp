#include "clientsocketdirectory.h"

#include "errors.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

static const char Prefix[] = "orvo-helper-";
// The file a run holds locked while it lives. A directory without one is not judged:
// it is being made, or a version that locks nothing made it.
static const char LockName[] = "lock";
// A sweep of another run may take a directory between its making and its lock.
static constexpr int Attempts = 5;

static bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static int openDirectory(int base, const QByteArray &name)
{
    return ::openat(base, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ClientSocketDirectory::ClientSocketDirectory(const QString &base)
{
    removeStale(base);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        auto directory = std::make_unique<QTemporaryDir>(base + QLatin1Char('/')
            + QLatin1String(Prefix) + QLatin1String("XXXXXX"));
        if (!directory->isValid()) {
            m_error = directory->errorString();
            return;
        }
        const QByteArray lockPath = QFile::encodeName(directory->filePath(QLatin1String(LockName)));
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            0600);
        struct stat locked {};
        // Still linked: no sweep took the directory before the lock was ours.
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &locked) == 0
            && locked.st_nlink > 0) {
            m_directory = std::move(directory);
            m_lock = lock;
            m_error.clear();
            return;
        }
        m_error = QLatin1String("Cannot lock ") + QFile::decodeName(lockPath) + QLatin1String(": ")
            + systemErrorString(errno);
        if (lock >= 0) {
            ::close(lock);
            // Whoever took it removes it.
            directory->setAutoRemove(false);
        }
    }
}

ClientSocketDirectory::~ClientSocketDirectory()
{
    // Removed under the lock, so that no sweep meets it half-removed.
    m_directory.reset();
    if (m_lock >= 0)
        ::close(m_lock);
}

bool ClientSocketDirectory::isValid() const
{
    return m_lock >= 0;
}

QString ClientSocketDirectory::errorString() const
{
    return m_error;
}

QString ClientSocketDirectory::filePath(const QString &name) const
{
    return m_directory ? m_directory->filePath(name) : QString();
}

void ClientSocketDirectory::removeStale(const QString &base)
{
    const int baseDescriptor = openDirectory(AT_FDCWD, QFile::encodeName(base));
    if (baseDescriptor < 0)
        return;
    const QStringList names = QDir(base).entryList({ QLatin1String(Prefix) + QLatin1Char('*') },
        QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray nativeName = QFile::encodeName(name);
        const int directory = openDirectory(baseDescriptor, nativeName);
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
        if (!gone) {
            if (lock >= 0)
                ::close(lock);
            ::close(directory);
            continue;
        }
        // What such a run leaves is its lock, its helper's socket and a key file: no directories.
        const QStringList entries = QDir(base + QLatin1Char('/') + name).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            const QByteArray nativeEntry = QFile::encodeName(entry);
            struct stat entryStatus {};
            if (::fstatat(directory, nativeEntry.constData(), &entryStatus, AT_SYMLINK_NOFOLLOW) == 0
                && !S_ISDIR(entryStatus.st_mode)) {
                ::unlinkat(directory, nativeEntry.constData(), 0);
            }
        }
        struct stat named {};
        if (::fstatat(baseDescriptor, nativeName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameEntry(status, named)) {
            ::unlinkat(baseDescriptor, nativeName.constData(), AT_REMOVEDIR);
        }
        ::close(lock);
        ::close(directory);
    }
    ::close(baseDescriptor);
}

} // namespace Tessel
