/*
 * Answers the helper's questions about users and processes from what Linux reports: socket
 * credentials, process ids, the environment and the mode of a directory. Nothing is kept between
 * calls. peer() fills in the uid that mayConnect() compares with the id its caller passes along.
 */
#include "helperplatform.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tessel {

bool HelperPlatform::peer(qintptr socketDescriptor, Peer *peer)
{
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    // The kernel writes back how much it filled in. On an error or any other length the caller's
    // Peer stays untouched.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return false;
    }
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    return true;
}

static bool idFromEnvironment(const char *name, uint *id)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // Written on success alone, so a missing or malformed PKEXEC_UID lets the caller go on to
    // SUDO_UID.
    if (ok)
        *id = number;
    return ok;
}

uint HelperPlatform::callerUserId()
{
    uint uid = 0;
    // Only a helper that runs as root can have been started by pkexec or sudo for somebody else.
    if (::geteuid() == 0
        && (idFromEnvironment("PKEXEC_UID", &uid) || idFromEnvironment("SUDO_UID", &uid))) {
        return uid;
    }
    return uint(::getuid());
}

bool HelperPlatform::mayConnect(const Peer &peer, uint callerUid)
{
    return peer.uid == 0 || peer.uid == callerUid;
}

QString HelperPlatform::privateDirectoryBase()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    struct stat info {};
    // The mask 0077 picks the bits of group and others: mode 0700 passes, while 0750 leaves 0050
    // and leads to the temporary directory.
    if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute()
        && ::stat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0) {
        return runtime;
    }
    return QDir::tempPath();
}

int HelperPlatform::watchProcess(qint64 pid, bool *gone)
{
    if (gone)
        *gone = false;
#ifdef SYS_pidfd_open
    const long descriptor = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
    // Only ESRCH proves that the process has ended; after another failure gone stays false.
    if (descriptor < 0 && errno == ESRCH && gone)
        *gone = true;
    return descriptor < 0 ? -1 : int(descriptor);
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

void HelperPlatform::closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool HelperPlatform::startedWithChangedIds()
{
    return ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

bool HelperPlatform::isRoot()
{
    return ::geteuid() == 0;
}

} // namespace Tessel
