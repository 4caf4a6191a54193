// Game-server packets come from the network: any byte stream, cut into chunks of any size,
// must unpack without a fault through the accumulation area a connection uses, and every
// packet handed on must carry a payload of exactly its declared length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Log.h"
#include "net/ClientSystemInfo.h"
#include "net/EncryptData.h"
#include "net/EncryptJp1.h"
#include "net/SocketClient.h"
#include "net/TcpSession.h"

using namespace kestrel::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    if (size < 2) return 0;
    static EncryptJp1 jp1;
    static EncryptData mapped(ClientSystemInfo::Maps());
    const EncryptBase& cipher = (data[0] & 1) ? static_cast<const EncryptBase&>(jp1) : mapped;
    size_t chunk = size_t(data[1]) * 16 + 1;  // 1 to 4081 bytes per receive
    data += 2;
    size -= 2;

    std::vector<uint8_t> area(ClientSystemInfo::MaxPacketSize);
    size_t held = 0, at = 0;
    std::vector<MsgStruct> out;
    auto check = [&] {
        for (const auto& m : out) {
            if (m.evtId != int(Protocal::Msg)) std::abort();
            if ((m.payloadLen == 0) != !m.payload) std::abort();
            if (m.payload && m.payload->size() != m.payloadLen) std::abort();
            if (m.payloadLen > ClientSystemInfo::MaxPacketSize - 8) std::abort();
        }
        out.clear();
    };
    while (at < size) {
        size_t n = std::min({chunk, size - at, area.size() - held, TcpSession::kChunk});
        if (n == 0) std::abort();  // a valid stream always leaves room
        std::memcpy(area.data() + held, data + at, n);
        at += n;
        held += n;
        size_t used;
        try {
            used = SocketClient::Unpack(cipher, area.data(), held, 1, 1, out);
        } catch (const ProtocolError&) {
            check();
            return 0;  // the connection ends here
        }
        check();
        if (used > held) std::abort();
        held -= used;
        std::memmove(area.data(), area.data() + used, held);
    }
    return 0;
}
