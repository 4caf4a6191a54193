#include "engine/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace engine {

namespace {

// The sine table: K[i] = floor(|sin(i + 1)| * 2^32).
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations, by round and by step within each group of four.
constexpr int SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word that step i adds.
constexpr int Word(int i) {
    if (i < 16) return i;
    if (i < 32) return (5 * i + 1) % 16;
    if (i < 48) return (3 * i + 5) % 16;
    return (7 * i) % 16;
}

// The 64 steps form one long dependency chain (each step needs the one before), so the speed of
// MD5 is the latency of a step, not its instruction count. Step i computes
//     a = b + rotl(a + f(b, c, d) + M[Word(i)] + K[i], s)
// where b is the value the previous step just produced. Everything that does not depend on b
// (a + M + K, and the parts of f made of c and d alone) is computed while that step still runs,
// so only one or two operations on b stand between two steps:
//   F = (b & c) | (~b & d)  as  d ^ (b & (c ^ d))         two on b
//   G = (b & d) | (c & ~d)  as  (c & ~d) + (b & d)         one on b: the halves never share a bit
//   H = b ^ c ^ d           as  b ^ (c ^ d)                one on b
//   I = c ^ (b | ~d)                                       two on b
// Other forms (F as the sum of its disjoint halves, BMI's and-not) measured the same, since
// they leave two operations on b either way.
template <int I>
[[gnu::always_inline]] inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
    a += m[Word(I)] + K[I];
    if constexpr (I < 16) {
        a += d ^ (b & (c ^ d));
    } else if constexpr (I < 32) {
        a += c & ~d;
        a += b & d;
    } else if constexpr (I < 48) {
        a += b ^ (c ^ d);
    } else {
        a += c ^ (b | ~d);
    }
    a = std::rotl(a, SHIFT[I / 16][I % 4]) + b;
}

// Steps I..63; the roles of the four words turn by one each step.
template <int I>
[[gnu::always_inline]] inline void Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
    if constexpr (I < 64) {
        Step<I>(a, b, c, d, m);
        Steps<I + 1>(d, a, b, c, m);
    }
}

// Folds count whole 64-byte blocks into the state.
void Compress(uint32_t state[4], const uint8_t* p, size_t count) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, p += 64) {
        uint32_t m[16];
        std::memcpy(m, p, sizeof m);  // the words are little-endian
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& w : m) w = __builtin_bswap32(w);
        }
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        Steps<0>(a, b, c, d, m);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

void Md5::Update(const void* data, size_t size) {
    if (size == 0) return;  // data may be null then
    auto p = static_cast<const uint8_t*>(data);
    size_t pending = m_length % BLOCK_SIZE;
    m_length += size;
    if (pending > 0) {
        const size_t take = std::min(size, BLOCK_SIZE - pending);
        std::memcpy(m_pending + pending, p, take);
        p += take;
        size -= take;
        if (pending + take < BLOCK_SIZE) return;
        Compress(m_state, m_pending, 1);
    }
    Compress(m_state, p, size / BLOCK_SIZE);
    std::memcpy(m_pending, p + size / BLOCK_SIZE * BLOCK_SIZE, size % BLOCK_SIZE);
}

Md5::Digest Md5::Final() {
    // The padding: one 1 bit, zeros up to 56 bytes into a block, then the length in bits as a
    // 64-bit little-endian number.
    const uint64_t bits = m_length * 8;
    uint8_t tail[2 * BLOCK_SIZE] = {};
    const size_t pending = m_length % BLOCK_SIZE;
    const size_t padded = pending < 56 ? BLOCK_SIZE : 2 * BLOCK_SIZE;
    std::memcpy(tail, m_pending, pending);
    tail[pending] = 0x80;
    for (int i = 0; i < 8; ++i) tail[padded - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Compress(m_state, tail, padded / BLOCK_SIZE);

    Digest out;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(m_state[i / 4] >> (8 * (i % 4)));
    std::memcpy(m_state, INITIAL_STATE, sizeof m_state);
    m_length = 0;
    return out;
}

Md5::Digest Md5::Of(std::string_view bytes) {
    Md5 md5;
    md5.Update(bytes);
    return md5.Final();
}

}  // namespace engine
