/*
 * Translates packets in place by table lookup, one byte at a time.
 */
#include "net/EncryptData.h"

#include "net/ClientSystemInfo.h"

namespace kestrel::net {

EncryptData::EncryptData(std::shared_ptr<const ByteMaps> maps) : m_maps(std::move(maps)) {}

uint16_t EncryptData::EncryptBuffer(uint8_t* buf, uint16_t n) const {
    const auto& map = m_maps->send;
    // Starting at offset 4 keeps the size field readable; a packet of 4 bytes or fewer is left
    // unchanged.
    for (size_t i = sizeof(TCP_Info); i < n; ++i) buf[i] = map[buf[i]];
    return n;
}

uint16_t EncryptData::CrevasseBuffer(uint8_t* buf, uint16_t n) const {
    const auto& map = m_maps->recv;
    for (size_t i = sizeof(TCP_Info); i < n; ++i) buf[i] = map[buf[i]];
    return n;
}

void EncryptData::EncryptHeader(uint8_t* pack) const {
    pack[0] = ClientSystemInfo::DK_MAPPED;
    pack[1] = 1;
}

}  // namespace kestrel::net
