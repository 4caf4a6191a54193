#pragma once
#include <cstdint>
#include <system_error>

#include "facades/EventValue.h"

namespace kestrel::net {

// One message a game-server connection (or a script) queues to NetFacade for number serverType.
// A packet's header is taken apart when it is queued: the commands travel beside the payload,
// so the delivery on the main thread copies nothing.
struct MsgStruct {
    // A Protocal code (100-103), or eConnectDone: the connect finished on the I/O thread and
    // the main thread completes it (script hooks, receive mode, then the Connect message).
    static constexpr int eConnectDone = -1;

    int evtId = 0;
    uint8_t serverType = 0;
    uint16_t wMainCmdID = 0;
    uint16_t wSubCmdID = 0;
    EventBytes payload;       // the bytes after the 8-byte header; null when there are none
    uint16_t payloadLen = 0;  // (data length - 8) modulo 65536
    // The SocketClient that produced it (0: queued by a script). A connection replaced by a new
    // Connect on its number has its late messages dropped, not delivered as the new one's.
    uint64_t client = 0;
    std::error_code connectError;  // eConnectDone only
};

}  // namespace kestrel::net
