#ifndef TESSEL_PROTOCOL_H
#define TESSEL_PROTOCOL_H

#include <QString>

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
inline QString defaultKey() { return QStringLiteral(ORVO_HELPER_DEFAULT_KEY); }

inline constexpr char DefaultSocket[] = "puiv_rbb";
inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

} // namespace Protocol
} // namespace Tessel

#endif // TESSEL_PROTOCOL_H
