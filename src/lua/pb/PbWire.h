#pragma once
// Wire-format primitives of the pb module: varints, zig-zag, fixed-width values and the
// growing output buffer that encoders append to. Header-only so the codec inlines them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestrel::pb {

enum WireType : uint8_t { eVarint = 0, eFixed64 = 1, eBytes = 2, eGroupStart = 3, eGroupEnd = 4, eFixed32 = 5 };

inline uint64_t ZigZag64(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
inline int64_t UnZigZag64(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }
inline uint32_t ZigZag32(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }
inline int32_t UnZigZag32(uint32_t v) { return int32_t(v >> 1) ^ -int32_t(v & 1); }

inline int VarintSize(uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Writes v at p (room for 10 bytes); returns the end.
inline char* PutVarint(char* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}

// Reads a varint from [*p, end). Returns false on truncation or more than 10 bytes.
inline bool GetVarint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
    if (p < end && *p < 0x80) {
        v = *p++;
        return true;
    }
    uint64_t r = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        uint8_t b = *p++;
        r |= uint64_t(b & 0x7f) << shift;
        if (b < 0x80) {
            v = r;
            return true;
        }
    }
    return false;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts only (x86-64, ARM)
}
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Skips one value of the given wire type after its tag; group values up to their end tag.
// Returns false on malformed or truncated input.
inline bool SkipValue(const uint8_t*& p, const uint8_t* end, uint32_t wire, uint32_t number, int depth = 0) {
    uint64_t v;
    switch (wire) {
        case eVarint: return GetVarint(p, end, v);
        case eFixed64:
            if (end - p < 8) return false;
            p += 8;
            return true;
        case eFixed32:
            if (end - p < 4) return false;
            p += 4;
            return true;
        case eBytes:
            if (!GetVarint(p, end, v) || v > uint64_t(end - p)) return false;
            p += v;
            return true;
        case eGroupStart:
            if (depth > 100) return false;
            while (p < end) {
                uint64_t tag;
                if (!GetVarint(p, end, tag)) return false;
                if ((tag & 7) == eGroupEnd) return (tag >> 3) == number;
                if (!SkipValue(p, end, uint32_t(tag & 7), uint32_t(tag >> 3), depth + 1)) return false;
            }
            return false;
        default: return false;
    }
}

// A growing byte buffer; the encoders reuse one across calls.
struct Buf {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool busy = false;

    Buf() = default;
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    ~Buf() { std::free(data); }

    // Room for n more bytes; false when memory runs out (the buffer is unchanged).
    bool Reserve(size_t n) {
        if (cap - len >= n) return true;
        size_t want = cap ? cap : 256;
        while (want - len < n) {
            if (want > (SIZE_MAX >> 1)) return false;
            want <<= 1;
        }
        char* p = static_cast<char*>(std::realloc(data, want));
        if (!p) return false;
        data = p;
        cap = want;
        return true;
    }
};

}  // namespace kestrel::pb
