#pragma once
#include <cstdint>

namespace kestrel::net {

// A packet cipher of the game-server protocol, chosen per connection. Bytes 0-3 of a packet
// (kind, check code, size) are never transformed, so a receiver reads the size before decoding.
// Ciphers hold no per-connection state: one object may serve both directions at once.
class EncryptBase {
public:
    virtual ~EncryptBase() = default;
    // Encodes the first wDataSize bytes in place; returns the length to send (= wDataSize).
    virtual uint16_t EncryptBuffer(uint8_t* pcbDataBuffer, uint16_t wDataSize) const = 0;
    // Decodes the first wDataSize bytes in place; returns the decoded length (= wDataSize).
    virtual uint16_t CrevasseBuffer(uint8_t* pcbDataBuffer, uint16_t wDataSize) const = 0;
    // Whether the data starting at pack (at least 2 bytes) begins a packet this cipher accepts.
    virtual bool CheckRevHeader(const uint8_t* pack) const = 0;
    // Writes the cipher's tag into bytes 0-1 of an outgoing packet.
    virtual void EncryptHeader(uint8_t* pack) const = 0;
};

}  // namespace kestrel::net
