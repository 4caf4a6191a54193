/*
 * Frames package bodies behind a four-byte head, a type byte and a three-byte big-endian length,
 * and cuts a byte stream back into packages. Feed first completes what an earlier slice left in
 * m_pending, lets Cut pass on the whole packages that follow, and stores the unfinished tail. The
 * body given to the sink is a view that holds only during that call.
 */
#include "net/PomeloPackage.h"

#include <algorithm>

namespace kestrel {

bool PomeloPackage::Encode(PomeloPackageType type, std::span<const uint8_t> body, std::vector<uint8_t>& out) {
    if (body.size() > MAX_BODY_SIZE) return false;
    size_t n = body.size();
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

const char* PomeloPackage::TypeName(PomeloPackageType type) {
    switch (type) {
        case PomeloPackageType::eHandshake: return "handshake";
        case PomeloPackageType::eHandshakeAck: return "handshake ack";
        case PomeloPackageType::eHeartbeat: return "heartbeat";
        case PomeloPackageType::eData: return "data";
        case PomeloPackageType::eKick: return "kick";
    }
    return "unknown";
}

void PomeloPackageReader::Reset() {
    m_pending.clear();
    m_error.clear();
}

// Needs HEAD_SIZE readable bytes. SIZE_MAX can stand for failure because three length bytes reach
// at most 0xFFFFFF. An oversized package is refused on its head alone, before its body is
// buffered.
size_t PomeloPackageReader::CheckHead(const uint8_t* head) {
    if (!PomeloPackage::IsKnownType(head[0])) {
        m_error = "unknown package type " + std::to_string(head[0]);
        return SIZE_MAX;
    }
    size_t n = (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | size_t(head[3]);
    if (n > m_maxBody) {
        m_error = "package of " + std::to_string(n) + " bytes exceeds the limit of " + std::to_string(m_maxBody);
        return SIZE_MAX;
    }
    return n;
}

size_t PomeloPackageReader::Cut(std::span<const uint8_t> bytes, const Sink& sink) {
    size_t pos = 0;
    while (bytes.size() - pos >= PomeloPackage::HEAD_SIZE) {
        size_t n = CheckHead(bytes.data() + pos);
        if (n == SIZE_MAX) return SIZE_MAX;
        if (bytes.size() - pos - PomeloPackage::HEAD_SIZE < n) break;
        auto type = static_cast<PomeloPackageType>(bytes[pos]);
        auto body = bytes.subspan(pos + PomeloPackage::HEAD_SIZE, n);
        pos += PomeloPackage::HEAD_SIZE + n;
        // A sink that stops the reading gives the same SIZE_MAX as a bad head, but sets no error.
        if (!sink(type, body)) return SIZE_MAX;
    }
    return pos;
}

bool PomeloPackageReader::Feed(std::span<const uint8_t> bytes, const Sink& sink) {
    if (Failed()) return false;
    if (!m_pending.empty()) {
        // Complete the package begun by an earlier slice, then read the rest in place.
        size_t take = 0;
        if (m_pending.size() < PomeloPackage::HEAD_SIZE) {
            take = std::min(PomeloPackage::HEAD_SIZE - m_pending.size(), bytes.size());
            m_pending.insert(m_pending.end(), bytes.begin(), bytes.begin() + take);
            if (m_pending.size() < PomeloPackage::HEAD_SIZE) return true;
        }
        size_t n = CheckHead(m_pending.data());
        if (n == SIZE_MAX) return false;
        // For a 6-byte body with 7 bytes pending, 4 + 6 - 7 = 3 are still wanted. A package
        // without a body wants 0 once its head is complete and goes straight to the sink.
        size_t want = PomeloPackage::HEAD_SIZE + n - m_pending.size();
        size_t more = std::min(want, bytes.size() - take);
        m_pending.insert(m_pending.end(), bytes.begin() + take, bytes.begin() + take + more);
        take += more;
        if (more < want) return true;
        std::vector<uint8_t> whole;
        // Moved to a local so that m_pending is already empty when the sink runs and the body does
        // not depend on it.
        whole.swap(m_pending);
        if (!sink(static_cast<PomeloPackageType>(whole[0]), std::span<const uint8_t>(whole).subspan(PomeloPackage::HEAD_SIZE)))
            return true;
        bytes = bytes.subspan(take);
    }
    size_t used = Cut(bytes, sink);
    // Tells the two cases apart: a bad head yields false, a sink that stopped yields true, and the
    // rest of the slice is dropped either way.
    if (used == SIZE_MAX) return !Failed();
    m_pending.assign(bytes.begin() + used, bytes.end());
    return true;
}

}  // namespace kestrel
