// Light-protocol frames come from the network: any byte stream, in chunks of any size, must
// unpack without a fault, every body handed on fitting its frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Log.h"
#include "net/SimpleScoket/SocketClient.h"
#include "net/TcpSession.h"

using namespace kestrel::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser runs on the first input only, so the log is silenced once per process.
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    if (size < 2) return 0;
    int max = (data[0] & 1) ? 65535 : SimpleScoket::SocketClient::K32;
    // The second byte sets the receive size: 3 gives 3 * 16 + 1 = 49 bytes, and the added 1 keeps
    // it above zero.
    size_t chunk = size_t(data[1]) * 16 + 1;
    data += 2;
    size -= 2;
    std::vector<uint8_t> area(static_cast<size_t>(max));
    size_t held = 0, at = 0;
    auto out = [max](std::vector<uint8_t>&& body) {
        // With the larger limit, a body may hold at most 65533 bytes.
        if (body.size() + 2 > size_t(max)) std::abort();
    };
    while (at < size) {
        size_t n = std::min({chunk, size - at, area.size() - held, TcpSession::kChunk});
        // A full area from which nothing was unpacked would leave n at 0 and loop forever, so it
        // counts as a finding.
        if (n == 0) std::abort();
        std::memcpy(area.data() + held, data + at, n);
        at += n;
        held += n;
        size_t used;
        try {
            used = SimpleScoket::SocketClient::Unpack(area.data(), held, max, out);
        } catch (const ProtocolError&) {
            return 0;
        }
        // Checked before the subtraction, which would otherwise wrap around.
        if (used > held) std::abort();
        held -= used;
        std::memmove(area.data(), area.data() + used, held);
    }
    return 0;
}
