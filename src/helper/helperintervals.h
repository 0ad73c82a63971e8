#ifndef TESSEL_HELPERINTERVALS_H
#define TESSEL_HELPERINTERVALS_H

namespace Tessel {

// The helper's fixed intervals in milliseconds. Tests shorten them through the
// environment (ORVO_HELPER_IDLE_MS, ORVO_HELPER_FIRST_PACKET_MS,
// ORVO_HELPER_KEEPALIVE_MS) instead of waiting for them.
class HelperIntervals
{
public:
    static int serverIdle();    // 30 s without a new connection end a production helper
    static int firstPacket();   // 10 s for a new connection to send its first packet
    static int keepAlive();     // 5 s between the client's keep-alive connections
};

} // namespace Tessel

#endif // TESSEL_HELPERINTERVALS_H
