#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine {

// The MD5 digest (RFC 1321), streaming: Update with the bytes in pieces of any size, then Final.
// File lists, downloads and the scripts' digests all go through this one implementation. It is a
// plain value without heap memory (a caller holding key material may wipe it in place).
class Md5 {
public:
    static constexpr size_t DIGEST_SIZE = 16;
    using Digest = std::array<uint8_t, DIGEST_SIZE>;

    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest of every byte given so far. The object then starts over, as if new.
    Digest Final();

    static Digest Of(std::string_view bytes);

private:
    static constexpr uint32_t INITIAL_STATE[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    static constexpr size_t BLOCK_SIZE = 64;

    uint32_t m_state[4] = {INITIAL_STATE[0], INITIAL_STATE[1], INITIAL_STATE[2], INITIAL_STATE[3]};
    uint64_t m_length = 0;           // bytes given so far
    uint8_t m_pending[BLOCK_SIZE];   // the start of an incomplete block: m_length % BLOCK_SIZE bytes
};

}  // namespace engine
