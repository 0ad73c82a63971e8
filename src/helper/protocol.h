#ifndef TESSEL_PROTOCOL_H
#define TESSEL_PROTOCOL_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Tessel {
namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

// The build may set another key; the default stays what both sides expect.
#ifndef ORVO_HELPER_DEFAULT_KEY
#define ORVO_HELPER_DEFAULT_KEY "PlainSocketGuardTokenXy"
#endif
inline constexpr char DefaultKey[] = ORVO_HELPER_DEFAULT_KEY;
inline QString defaultKey() { return QString::fromLatin1(DefaultKey); }

inline constexpr char DefaultSocket[] = "puiv_rbb";
inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

inline constexpr char Authorize[] = "Authorize";
inline constexpr char Create[] = "Create";
inline constexpr char Shutdown[] = "Shutdown";
inline constexpr char Reply[] = "Reply";
inline constexpr char DefaultReply[] = "DefaultReply";
inline constexpr char GetQProcessSignals[] = "GetQProcessSignals";
inline constexpr char GetAbstractArchiveSignals[] = "GetAbstractArchiveSignals";

inline constexpr char QProcess[] = "QProcess";
inline constexpr char QSettings[] = "QSettings";
inline constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";
inline constexpr char AbstractArchive[] = "AbstractArchive";

// The line the helper writes to its standard output once it listens.
inline constexpr char ReadyLine[] = "READY";

// Until a connection has presented the right key it may send only small
// packets; afterwards a packet is still bounded so that a length field cannot
// make either side allocate without limit.
inline constexpr qint32 MaxUnauthorizedPacketSize = 4 * 1024;
inline constexpr qint32 MaxPacketSize = 64 * 1024 * 1024;

} // namespace Protocol

// Writes one packet: native 32-bit length, command, 0x00, data.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one complete packet from the bytes the device has; consumes nothing and
// returns false while the packet is incomplete. A packet longer than maxLength
// is not read: false is returned and *tooLarge is set.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    qint32 maxLength = Protocol::MaxPacketSize, bool *tooLarge = nullptr);

} // namespace Tessel

#endif // TESSEL_PROTOCOL_H
