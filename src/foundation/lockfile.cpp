#include "lockfile.h"

#include "errors.h"
#include "pathutils.h"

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
    // Held on a file this process may only read: it never writes it.
    bool readOnly = false;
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
        // Made through the toolkit, so that in a directory only the privileged
        // helper may write, the helper makes it (readable by all, as this
        // process then holds the lock on a read-only descriptor). Exclusive
        // creation never follows a link.
        if (!Tessel::entryExists(path)) {
            QFile created(QFileInfo(path).absoluteFilePath());
            if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther)) {
                created.close();
            } else if (!Tessel::entryExists(path)) {
                errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(),
                    created.errorString());
                return false;
            }
        }
        // flock needs a descriptor of this process: the file is opened here,
        // never following a link, read-only where this process may not write.
        readOnly = false;
        descriptor = ::open(encodedPath.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0 && errno == EACCES) {
            readOnly = true;
            descriptor = ::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        }
        if (descriptor < 0 && errno == ENOENT)
            continue; // removed by its holder in the meantime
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
        // An administrator's run gives the file to the directory's owner, so
        // that a file it leaves behind never keeps that user's later runs out.
        if (::geteuid() == 0 && directoryKnown && directory.st_uid != 0 && opened.st_uid == 0
            && S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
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
        // A hard link could make any file of the owner the lock file.
        if (!S_ISREG(opened.st_mode) || !trustedOwner || (readOnly && opened.st_nlink != 1)) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativePath(),
                tr("The file is not a regular file of the current user or of the directory's owner."));
            closeDescriptor();
            return false;
        }

        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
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

        if (readOnly) {
            locked = true;
            return true;
        }
        // Only the holder writes, so the file always names the process that holds it.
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
    return d->tryLock();
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    // Remove the file while the lock is still held: a process that opened it
    // in the meantime notices the stale file after locking it and starts over.
    // Leave a file alone that someone put in place of ours. A holder that may
    // only read the file removes it through the privileged helper while remote
    // mode is on; otherwise the removal fails and the file stays for the next
    // run, which may take the lock without the helper.
    const QByteArray encodedPath = QFile::encodeName(d->path);
    struct stat opened;
    struct stat current;
    if (::fstat(d->descriptor, &opened) == 0 && ::lstat(encodedPath.constData(), &current) == 0
        && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino) {
        QFile::remove(QFileInfo(d->path).absoluteFilePath());
    }
    d->closeDescriptor();
    d->locked = false;
    return true;
}

QString LockFile::errorString() const
{
    return d->errorString;
}

} // namespace LumoUpdater
