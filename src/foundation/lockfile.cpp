#include "lockfile.h"

#include "errors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

class LockFile::Private
{
    Q_DECLARE_TR_FUNCTIONS(LockFile)

public:
    explicit Private(const QString &p)
        : path(p)
    {}

    bool tryLock();
    void closeDescriptor()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }
    QString lockRefused(int error) const
    {
        return tr("Cannot obtain the lock for \"%1\": %2.\nThis likely means another "
            "instance of the installer is already running.\nPlease close any other installer "
            "sessions and try again.").arg(nativePath(), Tessel::systemErrorString(error));
    }
    QString nativePath() const { return QDir::toNativeSeparators(path); }

    QString path;
    QString errorString;
    int descriptor = -1;
    bool locked = false;
    bool heldElsewhere = false;
};

static bool writeAll(int fd, const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + written, size_t(data.size() - written), off_t(written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return true;
}

bool LockFile::Private::tryLock()
{
    const QByteArray encodedPath = QFile::encodeName(path);
    // The owner of the directory may replace the file at will: a lock file of
    // theirs is as sound as one's own.
    struct stat directory;
    const bool directoryKnown = ::stat(QFile::encodeName(QFileInfo(path).absolutePath())
        .constData(), &directory) == 0;

    // A holder removes the file before it releases the lock. Whoever locks a
    // file that is no longer the one at the path therefore holds nothing and
    // starts over; each round means another process got ahead, so a few suffice.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Owner-only from its creation: a descriptor that another user got
        // would let them take the lock whenever it is free. Never through a link.
        descriptor = ::open(encodedPath.constData(),
            O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(), Tessel::systemErrorString(errno));
            return false;
        }

        struct stat opened;
        if (::fstat(descriptor, &opened) != 0) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(), Tessel::systemErrorString(errno));
            closeDescriptor();
            return false;
        }
        // A hard link could make any file of the owner the lock file.
        const bool plainFile = S_ISREG(opened.st_mode) && opened.st_nlink == 1;
        // An administrator's run gives the file to the directory's owner, so
        // that a file it leaves behind never keeps that user's later runs out.
        if (::geteuid() == 0 && directoryKnown && directory.st_uid != 0 && opened.st_uid == 0
            && plainFile) {
            if (::fchown(descriptor, directory.st_uid, directory.st_gid) != 0) {
                errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(),
                    Tessel::systemErrorString(errno));
                closeDescriptor();
                return false;
            }
            opened.st_uid = directory.st_uid;
        }
        const bool trustedOwner = opened.st_uid == ::geteuid()
            || (directoryKnown && opened.st_uid == directory.st_uid);
        if (!plainFile || !trustedOwner) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(),
                tr("The file is not a regular file of the current user or of the directory's owner."));
            closeDescriptor();
            return false;
        }

        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            heldElsewhere = error == EWOULDBLOCK;
            closeDescriptor();
            errorString = lockRefused(error);
            return false;
        }

        struct stat current;
        if (::lstat(encodedPath.constData(), &current) != 0
            || current.st_dev != opened.st_dev || current.st_ino != opened.st_ino) {
            closeDescriptor();
            continue;
        }

        // Only the holder writes, so the file always names the process that holds
        // it. A file left with a looser mode (by an older run) is made owner-only.
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        if (((opened.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0)
            || ::ftruncate(descriptor, 0) != 0 || !writeAll(descriptor, pid)) {
            errorString = tr("Cannot write PID to lock file \"%1\": %2").arg(nativePath(), Tessel::systemErrorString(errno));
            closeDescriptor();
            return false;
        }
        locked = true;
        return true;
    }
    heldElsewhere = true;
    errorString = lockRefused(EWOULDBLOCK);
    return false;
}

LockFile::LockFile(const QString &path)
    : d(new Private(path))
{
}

// Closing the descriptor releases a lock still held; the file stays, as
// owners unlock explicitly before they let go.
LockFile::~LockFile()
{
    d->closeDescriptor();
}

bool LockFile::lock()
{
    if (d->locked)
        return true;
    d->errorString.clear();
    d->heldElsewhere = false;
    return d->tryLock();
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    // Remove the file while the lock is still held: a process that opened it
    // in the meantime notices the stale file after locking it and starts over.
    // Leave a file alone that someone put in place of ours.
    const QByteArray encodedPath = QFile::encodeName(d->path);
    struct stat opened;
    struct stat current;
    if (::fstat(d->descriptor, &opened) == 0 && ::lstat(encodedPath.constData(), &current) == 0
        && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino) {
        ::unlink(encodedPath.constData());
    }
    if (::flock(d->descriptor, LOCK_UN | LOCK_NB) != 0) {
        d->errorString = Private::tr("Cannot release the lock for file \"%1\": %2").arg(d->nativePath(),
            Tessel::systemErrorString(errno));
        return false;
    }
    d->closeDescriptor();
    d->locked = false;
    return true;
}

QString LockFile::errorString() const
{
    return d->errorString;
}

bool LockFile::heldElsewhere() const
{
    return d->heldElsewhere;
}

void LockFile::removeStale(const QString &directory, const QString &suffix)
{
    const int base = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return;
    const QStringList names = QDir(directory).entryList({ QLatin1Char('*') + suffix },
        QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray nativeName = QFile::encodeName(name);
        const int descriptor = ::openat(base, nativeName.constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct stat opened;
        struct stat current;
        // Removed while locked, as its holder's unlock does: whoever opened it
        // meanwhile finds it gone once locked and starts over.
        if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1
            && opened.st_uid == ::geteuid() && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(base, nativeName.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0
            && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino) {
            ::unlinkat(base, nativeName.constData(), 0);
        }
        ::close(descriptor);
    }
    ::close(base);
}

} // namespace LumoUpdater
