/*
 * Translates between Pomelo messages and the bytes of a data package, and keeps the route
 * dictionary both directions consult. Encode and Decode walk the same order of flag, id, route and
 * body, with HasId and HasRoute deciding which parts a type carries. Decode copies neither route
 * nor body, so the package and the dictionary must stay unchanged for as long as the decoded
 * message is used.
 */
#include "net/PomeloMessage.h"

namespace kestrel {

bool PomeloRouteDict::Add(std::string route, int64_t code) {
    // Checked before narrowing, or 65537 would be stored as code 1. Code 0 is refused because
    // CodeOf returns it for "no code".
    if (route.empty() || code < 1 || code > 0xFFFF) return false;
    auto c = static_cast<uint16_t>(code);
    m_routes[c] = route;
    m_codes[std::move(route)] = c;
    return true;
}

uint16_t PomeloRouteDict::CodeOf(std::string_view route) const {
    auto it = m_codes.find(route);
    return it == m_codes.end() ? 0 : it->second;
}

// The pointer stays valid while other routes are added, but not after Clear.
const std::string* PomeloRouteDict::RouteOf(uint16_t code) const {
    auto it = m_routes.find(code);
    return it == m_routes.end() ? nullptr : &it->second;
}

void PomeloRouteDict::Clear() {
    m_codes.clear();
    m_routes.clear();
}

bool PomeloMessage::Encode(PomeloMessageType type, uint32_t id, std::string_view route, std::span<const uint8_t> body,
                           const PomeloRouteDict* dict, std::vector<uint8_t>& out) {
    uint8_t idBytes[MAX_ID_BYTES];
    size_t idLen = 0;
    if (HasId(type)) {
        if (id == 0 || id > MAX_ID) return false;
        // Seven bits per byte, low bits first: id 300 becomes 0xAC 0x02. MAX_ID has 31 bits and so
        // fills at most the five bytes of idBytes.
        do {
            uint8_t b = id & 0x7F;
            id >>= 7;
            if (id) b |= 0x80;
            idBytes[idLen++] = b;
        } while (id);
    }
    uint16_t code = HasRoute(type) && dict ? dict->CodeOf(route) : 0;
    // The last refusal comes before the first push_back, which keeps out untouched on failure. The
    // limit spares coded routes, since only a plain one has to fit its length into a single byte.
    if (HasRoute(type) && !code && route.size() > MAX_ROUTE_BYTES) return false;

    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(type) << 1) | (code ? FLAG_ROUTE_COMPRESSED : 0));
    out.insert(out.end(), idBytes, idBytes + idLen);
    if (HasRoute(type)) {
        if (code) {
            out.push_back(static_cast<uint8_t>(code >> 8));
            out.push_back(static_cast<uint8_t>(code));
        } else {
            out.push_back(static_cast<uint8_t>(route.size()));
            out.insert(out.end(), route.begin(), route.end());
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

bool PomeloMessage::Decode(std::span<const uint8_t> pkg, const PomeloRouteDict* dict, PomeloMessage& m, std::string& error) {
    size_t pos = 0;
    if (pkg.empty()) {
        error = "empty data package";
        return false;
    }
    uint8_t flag = pkg[pos++];
    // Three bits can hold 0 to 7: flag 0x06 gives 3, a push, while 0x08 gives 4 and is refused.
    uint8_t type = (flag >> 1) & 0x07;
    if (type > 3) {
        error = "unknown message type " + std::to_string(type);
        return false;
    }
    m = PomeloMessage{};
    m.type = static_cast<PomeloMessageType>(type);
    m.bRouteCompressed = (flag & FLAG_ROUTE_COMPRESSED) != 0;
    // Only recorded: body is handed on still compressed, and inflating it is up to the caller.
    m.bGzip = (flag & FLAG_GZIP) != 0;

    if (HasId(m.type)) {
        // Five bytes carry 35 bits, so a 64-bit sum lets the range check see an oversized id
        // instead of a wrapped one.
        uint64_t id = 0;
        for (size_t i = 0;; ++i) {
            if (pos >= pkg.size()) {
                error = "message id overruns its package";
                return false;
            }
            if (i == MAX_ID_BYTES) {
                error = "message id longer than " + std::to_string(MAX_ID_BYTES) + " bytes";
                return false;
            }
            uint8_t b = pkg[pos++];
            id |= uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        if (id > MAX_ID) {
            error = "message id " + std::to_string(id) + " out of range";
            return false;
        }
        m.id = static_cast<uint32_t>(id);
    }

    if (HasRoute(m.type)) {
        if (m.bRouteCompressed) {
            if (pkg.size() - pos < 2) {
                error = "route code overruns its package";
                return false;
            }
            m.routeCode = static_cast<uint16_t>((pkg[pos] << 8) | pkg[pos + 1]);
            pos += 2;
            const std::string* route = dict ? dict->RouteOf(m.routeCode) : nullptr;
            if (!route) {
                error = "route code " + std::to_string(m.routeCode) + " is not in the dictionary";
                return false;
            }
            m.route = *route;
        } else {
            if (pos >= pkg.size()) {
                error = "route length overruns its package";
                return false;
            }
            size_t n = pkg[pos++];
            if (pkg.size() - pos < n) {
                error = "route of " + std::to_string(n) + " bytes overruns its package";
                return false;
            }
            m.route = std::string_view(reinterpret_cast<const char*>(pkg.data() + pos), n);
            pos += n;
        }
    }
    // May be empty, when the package ends right after the id or route.
    m.body = pkg.subspan(pos);
    return true;
}

}  // namespace kestrel
