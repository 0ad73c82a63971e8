/*
 * Holds the socket's directory open from the constructor on and works on its entries relative to
 * that descriptor. The constructor either passes all checks and records the owner, or leaves a
 * reason in m_error. readKeyFile() and listen() need a valid object, and a failure in one of them
 * that sets m_error makes the object invalid for later calls. listen() remembers the device and
 * inode of the socket it made, and removeSocket() deletes the entry only while both still match.
 * After removeSocket() has dropped a socket the object is of no further use for its directory.
 */
#include "helpersocketdirectory.h"

#include "errors.h"
#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tessel {

// These texts are looked up in the RemoteServer context, so their translations must be filed under
// that name.
static QString tr(const char *text)
{
    return QCoreApplication::translate("RemoteServer", text);
}

static QString modeText(mode_t mode)
{
    // The mask drops the file type and keeps the permission and special bits: 040750 is shown as
    // 0750.
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

HelperSocketDirectory::HelperSocketDirectory(const QString &socketPath)
    : m_socketPath(socketPath)
{
    const QFileInfo info(socketPath);
    m_directoryPath = info.path();
    m_socketName = info.fileName();
    if (!info.isAbsolute() || !isPlainPathSegment(m_socketName)) {
        m_error = tr("The helper's socket must be named by an absolute path to an entry in a "
            "directory: %1").arg(socketPath);
        return;
    }

    const QByteArray directory = QFile::encodeName(m_directoryPath);
    // O_NOFOLLOW concerns the last component of the path only; links further up are still
    // followed.
    m_directory = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_directory < 0) {
        const int error = errno;
        struct stat link {};
        // This lstat() only chooses the message, since the error of open() does not say plainly
        // that a link was in the way. The refusal itself has already happened.
        if (::lstat(directory.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            m_error = tr("The directory of the helper's socket is a symbolic link: %1")
                .arg(m_directoryPath);
        } else {
            m_error = tr("Cannot open the directory of the helper's socket %1: %2")
                .arg(m_directoryPath, systemErrorString(error));
        }
        return;
    }

    struct stat status {};
    // Asks the open descriptor, not the path, so the checks apply to the very directory that is
    // used later.
    if (::fstat(m_directory, &status) != 0) {
        m_error = tr("Cannot read the directory of the helper's socket %1: %2")
            .arg(m_directoryPath, systemErrorString(errno));
    } else if ((status.st_mode & 0077) != 0) {
        m_error = tr("The directory of the helper's socket may be entered by others than its "
            "owner (mode %1): %2").arg(modeText(status.st_mode), m_directoryPath);
    } else if (::geteuid() != 0 && status.st_uid != ::geteuid()) {
        m_error = tr("The directory of the helper's socket belongs to user %1, not to user %2 "
            "who runs the helper: %3").arg(status.st_uid).arg(::geteuid()).arg(m_directoryPath);
    } else {
        // Root gets here with a directory of any owner and serves that owner; another user gets
        // here only with a directory of their own.
        m_owner = uint(status.st_uid);
        return;
    }
    ::close(m_directory);
    m_directory = -1;
}

HelperSocketDirectory::~HelperSocketDirectory()
{
    // Must come before the close, because the entry is looked up and removed through m_directory.
    removeSocket();
    if (m_directory >= 0)
        ::close(m_directory);
}

bool HelperSocketDirectory::isValid() const
{
    return m_directory >= 0 && m_error.isEmpty();
}

QString HelperSocketDirectory::errorString() const
{
    return m_error;
}

QString HelperSocketDirectory::socketPath() const
{
    return m_socketPath;
}

uint HelperSocketDirectory::ownerId() const
{
    return m_owner;
}

bool HelperSocketDirectory::readKeyFile(const QString &path, QString *key)
{
    if (!isValid())
        return false;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The directory is compared as cleaned text, so a doubled slash does no harm, but another
    // route to the same directory is refused. From here on only the bare name is used.
    if (QDir::cleanPath(info.path()) != QDir::cleanPath(m_directoryPath) || !isPlainPathSegment(name)) {
        m_error = tr("The key file must lie in the directory of the helper's socket %1: %2")
            .arg(m_directoryPath, path);
        return false;
    }
    const QByteArray nativeName = QFile::encodeName(name);
    // O_NONBLOCK keeps the open from hanging when the name belongs to a pipe without a writer; the
    // S_ISREG test below then refuses it.
    const int descriptor = ::openat(m_directory, nativeName.constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        m_error = tr("The key file is missing or not a regular file: %1").arg(path);
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    // Root may own the file as well as the user served; a file of a third user could carry a key
    // the owner never chose.
    if (status.st_uid != m_owner && status.st_uid != 0) {
        m_error = tr("The key file belongs to user %1, but the directory of the helper's socket "
            "to user %2: %3").arg(status.st_uid).arg(m_owner).arg(path);
    } else if ((status.st_mode & 0077) != 0) {
        m_error = tr("The key file may be read by others than its owner (mode %1): %2")
            .arg(modeText(status.st_mode), path);
    }
    // isValid() found m_error empty at the start, so a text here comes from one of the two checks
    // above.
    if (!m_error.isEmpty()) {
        ::close(descriptor);
        return false;
    }

    QFile input;
    QByteArray line;
    // Only the first line counts, up to 4096 bytes. DontCloseHandle leaves the descriptor open for
    // the explicit close below.
    if (input.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        line = input.readLine(4096);
    input.close();
    ::close(descriptor);
    *key = QString::fromUtf8(line).trimmed();

    // Good for one start: the file read goes, whatever may have taken its name since.
    struct stat now {};
    if (::fstatat(m_directory, nativeName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == status.st_dev && now.st_ino == status.st_ino) {
        ::unlinkat(m_directory, nativeName.constData(), 0);
    }
    return true;
}

// The descriptor returned belongs to the caller; this object neither keeps nor closes it. A second
// call is refused while the first socket is still recorded.
qintptr HelperSocketDirectory::listen()
{
    if (!isValid() || m_socketMade)
        return -1;
    // The name leads through the open directory, not through the path it was found by.
    const QByteArray address = "/proc/self/fd/" + QByteArray::number(m_directory) + '/'
        + QFile::encodeName(m_socketName);
    struct sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    // The prefix takes part of the room: with descriptor 7 it is 16 bytes long, so of the 108
    // bytes Linux gives sun_path 91 remain for the name and one for the closing zero.
    if (size_t(address.size()) >= sizeof(socketAddress.sun_path)) {
        m_error = tr("The name of the helper's socket is too long: %1").arg(m_socketName);
        return -1;
    }
    std::memcpy(socketAddress.sun_path, address.constData(), size_t(address.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        m_error = systemErrorString(errno);
        return -1;
    }
    // The directory keeps everybody but its owner out, and the server refuses any
    // other peer; the socket itself is open so that the owner can connect without
    // a change of its owner or mode afterwards, which a swapped entry could redirect.
    // Nothing else runs on another thread while the helper starts.
    const mode_t mask = ::umask(0);
    const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&socketAddress),
        socklen_t(sizeof(socketAddress)));
    // Kept for the message below before further calls can change errno.
    const int bindError = errno;
    ::umask(mask);
    if (bound != 0) {
        m_error = bindError == EADDRINUSE
            ? tr("Something is already in the place of the helper's socket: %1").arg(m_socketPath)
            : systemErrorString(bindError);
        ::close(descriptor);
        return -1;
    }
    struct stat status {};
    // Records which entry bind() made, without following a link, for removeSocket() to compare
    // later. Anything but a socket under the name leaves m_socketMade false.
    if (::fstatat(m_directory, QFile::encodeName(m_socketName).constData(), &status,
            AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(status.st_mode)) {
        m_socketMade = true;
        m_socketDevice = quint64(status.st_dev);
        m_socketInode = quint64(status.st_ino);
    }
    if (!m_socketMade || ::listen(descriptor, SOMAXCONN) != 0) {
        m_error = m_socketMade ? systemErrorString(errno)
                               : tr("The helper's socket was replaced as it was made: %1").arg(m_socketPath);
        // Does nothing when no socket was recorded, so an entry put there by somebody else stays.
        // The message is composed first, while errno still holds the reason of listen().
        removeSocket();
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

void HelperSocketDirectory::removeSocket()
{
    if (!m_socketMade)
        return;
    // Cleared first, so that the destructor's call after an explicit one does nothing.
    m_socketMade = false;
    const QByteArray name = QFile::encodeName(m_socketName);
    struct stat status {};
    if (::fstatat(m_directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && quint64(status.st_dev) == m_socketDevice && quint64(status.st_ino) == m_socketInode) {
        ::unlinkat(m_directory, name.constData(), 0);
    }
    // The toolkit removes the bound name by that name when its server closes: from
    // here on the name leads to no directory at all.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup3() swaps the descriptor in one step and keeps its number taken, so no file opened later
    // can get that number and bring the bound name back to life. The entry must be removed before
    // this, as the directory is out of reach afterwards.
    if (nothing >= 0) {
        ::dup3(nothing, m_directory, O_CLOEXEC);
        ::close(nothing);
    }
}

} // namespace Tessel
