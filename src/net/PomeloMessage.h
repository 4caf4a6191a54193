#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel {

// Message kinds carried by Pomelo data packages.
enum class PomeloMessageType : uint8_t {
    eRequest = 0,   // id and route; answered by a response with the same id
    eNotify = 1,    // route, no answer
    eResponse = 2,  // id only
    ePush = 3,      // route only
};

// The routes a server compresses to 2-byte codes, from its handshake's "sys"."dict" object
// ({"connector.entryHandler.entry": 1, ...}). Empty when the server offers none.
class PomeloRouteDict {
public:
    // Adds one route. Codes outside 1..65535 and empty routes are skipped (returns false).
    bool Add(std::string route, int64_t code);
    // The code of a route, or 0 when it has none.
    uint16_t CodeOf(std::string_view route) const;
    // The route of a code, or nullptr.
    const std::string* RouteOf(uint16_t code) const;
    bool Empty() const { return m_codes.empty(); }
    size_t Size() const { return m_codes.size(); }
    void Clear();

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint16_t, Hash, std::equal_to<>> m_codes;
    std::unordered_map<uint16_t, std::string> m_routes;
};

// One message of a data package:
//   flag byte   (type << 1) | route-compressed, bit 4 set when the body is gzip-compressed
//   id          requests and responses: base-128, low 7 bits first, high bit = more follow
//   route       requests, notifies, pushes: a 2-byte big-endian code when compressed,
//               otherwise a length byte and that many UTF-8 bytes
//   body        the rest of the package (JSON text here)
struct PomeloMessage {
    static constexpr uint32_t MAX_ID = 0x7FFFFFFF;  // servers keep ids in 32-bit signed numbers
    static constexpr size_t MAX_ID_BYTES = 5;
    static constexpr size_t MAX_ROUTE_BYTES = 255;
    static constexpr uint8_t FLAG_ROUTE_COMPRESSED = 0x01;
    static constexpr uint8_t FLAG_GZIP = 0x10;

    PomeloMessageType type = PomeloMessageType::eRequest;
    uint32_t id = 0;
    std::string_view route;   // the route after the dictionary lookup (a view into the package or the dictionary)
    bool bRouteCompressed = false;
    uint16_t routeCode = 0;
    bool bGzip = false;
    std::span<const uint8_t> body;  // a view into the package

    static bool HasId(PomeloMessageType t) { return t == PomeloMessageType::eRequest || t == PomeloMessageType::eResponse; }
    static bool HasRoute(PomeloMessageType t) { return t != PomeloMessageType::eResponse; }

    // Appends the message to out (the body of a data package). The route is compressed when the
    // dictionary has a code for it. False, with nothing appended, for an id of 0 or above MAX_ID
    // on a message that carries one, or a plain route longer than MAX_ROUTE_BYTES.
    static bool Encode(PomeloMessageType type, uint32_t id, std::string_view route, std::span<const uint8_t> body,
                       const PomeloRouteDict* dict, std::vector<uint8_t>& out);

    // Decodes a data package's body. A compressed route is looked up in dict. False, with the
    // reason in error, when the flag names no message type, the id is longer than MAX_ID_BYTES
    // or above MAX_ID, the route overruns the package, or a route code is not in the dictionary.
    static bool Decode(std::span<const uint8_t> package, const PomeloRouteDict* dict, PomeloMessage& out, std::string& error);
};

}  // namespace kestrel
