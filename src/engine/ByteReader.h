#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace engine {

// Bounds-checked little-endian reads over a byte view, for the engine's binary formats. Every
// read reports false (and reads nothing) when the view has too few bytes left.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

    size_t Remaining() const { return m_bytes.size() - m_pos; }
    size_t Position() const { return m_pos; }

    template <class T>
    bool Read(T& out) {
        static_assert(std::is_unsigned_v<T>);
        if (Remaining() < sizeof(T)) return false;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(m_bytes[m_pos + i])) << (8 * i);
        out = v;
        m_pos += sizeof(T);
        return true;
    }
    bool ReadBytes(size_t n, std::string_view& out) {
        if (Remaining() < n) return false;
        out = m_bytes.substr(m_pos, n);
        m_pos += n;
        return true;
    }

private:
    std::string_view m_bytes;
    size_t m_pos = 0;
};

// The matching writer.
class ByteWriter {
public:
    template <class T>
    void Write(T v) {
        static_assert(std::is_unsigned_v<T>);
        for (size_t i = 0; i < sizeof(T); ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void WriteBytes(std::string_view b) { m_out.append(b); }
    std::string& Bytes() { return m_out; }

private:
    std::string m_out;
};

}  // namespace engine
