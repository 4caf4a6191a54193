#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "net/EncryptBase.h"

namespace kestrel::net {

// The two byte maps of the substitution cipher: send[plain] = encoded, recv[encoded] = plain.
// Permutations of 0-255, recv the inverse of send; they must equal the servers' pair.
struct ByteMaps {
    std::array<uint8_t, 256> send{};
    std::array<uint8_t, 256> recv{};
};

// The default cipher: every byte from offset 4 on is substituted through the maps; bytes 0-1
// carry the tag 01 01 (DK_MAPPED, check code 1); received packets start with 1 or 5.
class EncryptData : public EncryptBase {
public:
    explicit EncryptData(std::shared_ptr<const ByteMaps> maps);
    uint16_t EncryptBuffer(uint8_t* buf, uint16_t n) const override;
    uint16_t CrevasseBuffer(uint8_t* buf, uint16_t n) const override;
    bool CheckRevHeader(const uint8_t* pack) const override { return pack[0] == 1 || pack[0] == 5; }
    void EncryptHeader(uint8_t* pack) const override;
    uint8_t MapSendByte(uint8_t b) const { return m_maps->send[b]; }
    uint8_t MapRecvByte(uint8_t b) const { return m_maps->recv[b]; }

private:
    std::shared_ptr<const ByteMaps> m_maps;
};

}  // namespace kestrel::net
