#ifndef TESSEL_HELPERPLATFORM_H
#define TESSEL_HELPERPLATFORM_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Tessel {

// What the privileged helper needs of the operating system: who is at the other
// end of a socket, whom the helper serves, where a private socket may live.
class HelperPlatform
{
public:
    struct Peer {
        qint64 pid = -1;
        uint uid = uint(-1);
        uint gid = uint(-1);
    };

    // The credentials the kernel recorded for the peer of a connected local socket.
    static bool peer(qintptr socketDescriptor, Peer *peer);

    // The user a debug helper works for: the one who asked for the rights (the
    // elevation tools leave the caller's id in the environment), else the real user.
    // A production helper serves the owner of its socket's directory instead.
    static uint callerUserId();

    // A peer may talk to the helper when it is the caller or the administrator.
    static bool mayConnect(const Peer &peer, uint callerUid);

    // Where the client makes its private socket directory: the user's runtime
    // directory when there is one, else the temporary directory.
    static QString privateDirectoryBase();

    // A descriptor that becomes readable when the process ends; -1 when not available,
    // and then gone says whether that is because the process has already ended.
    static int watchProcess(qint64 pid, bool *gone = nullptr);
    static void closeDescriptor(int descriptor);

    // A set-user-id or set-group-id start: real and effective ids differ.
    static bool startedWithChangedIds();
    static bool isRoot();
};

} // namespace Tessel

#endif // TESSEL_HELPERPLATFORM_H
