#pragma once
#include "net/EncryptBase.h"

namespace kestrel::net {

// The plain variant ("jp1"): packets travel unchanged except bytes 0-1, which carry the
// little-endian 16-bit CheckSum 12345 (39 30); a received packet must start with it.
class EncryptJp1 : public EncryptBase {
public:
    static constexpr uint16_t CheckSum = 12345;
    uint16_t EncryptBuffer(uint8_t*, uint16_t n) const override { return n; }
    uint16_t CrevasseBuffer(uint8_t*, uint16_t n) const override { return n; }
    bool CheckRevHeader(const uint8_t* pack) const override { return (pack[0] | (pack[1] << 8)) == CheckSum; }
    void EncryptHeader(uint8_t* pack) const override {
        pack[0] = CheckSum & 0xFF;
        pack[1] = CheckSum >> 8;
    }
};

}  // namespace kestrel::net
