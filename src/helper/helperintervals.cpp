/*
 * Reads the environment at each call, so a changed variable counts from the next call on; unset,
 * non-numeric, zero, negative or overflowing values give the built-in default.
 */
#include "helperintervals.h"

#include <QtCore/QtGlobal>

namespace Tessel {

static int interval(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

int HelperIntervals::serverIdle()
{
    return interval("ORVO_HELPER_IDLE_MS", 30000);
}

int HelperIntervals::firstPacket()
{
    return interval("ORVO_HELPER_FIRST_PACKET_MS", 10000);
}

int HelperIntervals::keepAlive()
{
    return interval("ORVO_HELPER_KEEPALIVE_MS", 5000);
}

} // namespace Tessel
