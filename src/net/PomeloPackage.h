#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestrel {

// Package types of the Pomelo wire protocol: every package is one type byte, a 3-byte
// big-endian body length, then the body.
enum class PomeloPackageType : uint8_t {
    eHandshake = 1,     // JSON: the client's sys block and user data / the server's reply
    eHandshakeAck = 2,  // empty
    eHeartbeat = 3,     // empty
    eData = 4,          // one message (PomeloMessage)
    eKick = 5,          // JSON: {"reason": text}
};

class PomeloPackage {
public:
    static constexpr size_t HEAD_SIZE = 4;
    // The largest body the 3-byte length field can announce (16 MiB - 1).
    static constexpr size_t MAX_BODY_SIZE = 0xFFFFFF;

    // Appends the package to out. A body above MAX_BODY_SIZE is refused (returns false).
    static bool Encode(PomeloPackageType type, std::span<const uint8_t> body, std::vector<uint8_t>& out);
    static bool IsKnownType(uint8_t type) { return type >= 1 && type <= 5; }
    static const char* TypeName(PomeloPackageType type);
};

// Cuts a received byte stream into packages. Bytes arrive in any slicing; each complete
// package is handed to the sink as a view that is valid only during the call. An unknown type
// byte or a declared length above the reader's limit is a protocol error: the reader stops,
// keeps the reason in Error() and takes no further bytes. Memory follows the bytes that have
// arrived, never the length a header announces.
class PomeloPackageReader {
public:
    explicit PomeloPackageReader(size_t maxBodySize = PomeloPackage::MAX_BODY_SIZE) : m_maxBody(maxBodySize) {}

    // Returns false to stop the reader (Feed then returns true without reading further).
    using Sink = std::function<bool(PomeloPackageType type, std::span<const uint8_t> body)>;

    // False on a protocol error. Bytes after a package the sink refused are dropped.
    bool Feed(std::span<const uint8_t> bytes, const Sink& sink);
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Bytes held for an incomplete package.
    size_t Pending() const { return m_pending.size(); }
    void Reset();

private:
    // Hands the complete packages at the front of bytes to the sink; returns how many bytes
    // they took, or SIZE_MAX when the sink stopped or a header was bad.
    size_t Cut(std::span<const uint8_t> bytes, const Sink& sink);

    // The body length of a header, or SIZE_MAX (with m_error set) when the header is bad.
    size_t CheckHead(const uint8_t* head);

    size_t m_maxBody;
    std::vector<uint8_t> m_pending;
    std::string m_error;
};

}  // namespace kestrel
