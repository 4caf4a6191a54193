#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::net {

// The scripts' message builder and reader. Created empty it is a write-mode buffer (bytes are
// appended); created over bytes it is a read-mode buffer (bytes are consumed from position 0).
// The mode never changes. Byte order is mixed and fixed by the wire: integers little-endian,
// WriteFloat / ReadFloat and WriteDouble / ReadDouble big-endian, WriteFloat2 little-endian.
// Texts are UTF-8 on the script side; "UTF-16" is UTF-16LE without a byte-order mark.
//
// Every misuse throws ShellError with a message that names the operation (the binding turns it
// into a script error): a write on a read-mode buffer and the reverse, any use after Close, a
// negative length, a counted text too long for its 16-bit count, a fixed-width read past the
// end (with the position and the bytes left). Counted and sized byte or text reads past the end
// return the bytes that remain. Main thread only.
class ByteBuffer {
public:
    using Bytes = std::vector<uint8_t>;

    ByteBuffer();                                  // write mode
    explicit ByteBuffer(Bytes data);               // read mode over data

    bool IsReadMode() const { return m_mode == Mode::eRead; }

    void WriteByte(uint8_t v);
    void WriteShort(uint16_t v);
    void WriteInt(int32_t v);
    // The number truncated toward zero to a signed 64-bit integer (saturating).
    void WriteLong(double v);
    void WriteFloat(float v);   // big-endian
    void WriteFloat2(float v);  // little-endian
    void WriteDouble(double v); // big-endian
    // A 16-bit count of UTF-16 bytes, then the bytes. A text of 65536 bytes or more in UTF-16
    // would carry a wrong count: refused.
    void WriteString(std::string_view v);
    // Exactly `length` bytes: the UTF-16 bytes, cut or zero-padded; no count.
    void WriteString(std::string_view v, int length);
    // The UTF-8 bytes, no prefix; returns their number (16 bits, as the wire field).
    uint16_t WriteAString(std::string_view v);
    // length <= 0: nothing; otherwise exactly `length` bytes, cut or zero-padded.
    void WriteAString(std::string_view v, int length);
    // A 32-bit signed count, then the bytes.
    void WriteBytes(std::span<const uint8_t> v);
    void WriteBuffer(std::span<const uint8_t> v) { WriteBytes(v); }

    uint8_t ReadByte();
    uint16_t ReadShort();
    int32_t ReadInt();
    uint32_t ReaduInt();
    double ReadLong();
    double ReaduLong();
    float ReadFloat();    // big-endian
    double ReadDouble();  // big-endian
    std::string ReadString();            // 16-bit count, then UTF-16
    std::string ReadString(int length);  // UTF-16
    std::string ReadAString(int length);
    // Decoded with a Windows code page (TextCodec::SupportedCodePages); others are refused.
    std::string ReadStrByCode(int length, int code);
    Bytes ReadBytes();  // 32-bit count, then the bytes
    Bytes ReadBytesBy(int len);
    Bytes ReadBuffer() { return ReadBytes(); }

    // Everything written so far (write mode).
    Bytes ToBytes();
    // The bytes written so far, without a copy (write mode).
    std::span<const uint8_t> View() const { return m_data; }
    void Flush();
    int32_t Pos() const;
    void Close();

private:
    enum class Mode { eWrite, eRead, eClosed };
    void NeedWrite(const char* op) const;
    void NeedRead(const char* op) const;
    // Fixed-width read: n bytes or an end-of-data error.
    const uint8_t* Take(const char* op, size_t n);
    // Sized read: up to n bytes (fewer at the end).
    std::span<const uint8_t> TakeUpTo(size_t n);
    void Append(const void* p, size_t n);
    void AppendField(std::string_view encoded, int length);
    template <class T>
    void WriteLE(const char* op, T v);
    template <class T>
    T ReadLE(const char* op);

    Mode m_mode;
    Bytes m_data;
    size_t m_pos = 0;  // read position (write mode: always the end)
};

// Byte-order helpers beside the buffer (the shell's own code; not reachable from the scripts).
class Converter {
public:
    static uint16_t swapByteOrder(uint16_t v);
    static int32_t swapByteOrder(int32_t v);
    static uint32_t swapByteOrder(uint32_t v);
    static int64_t swapByteOrder(int64_t v);
    static uint64_t swapByteOrder(uint64_t v);
    static double swapByteOrder(double v);  // reversed as its 8-byte representation

    // The value with its bytes swapped on a little-endian host, unchanged on a big-endian one.
    template <class T>
    static T GetBigEndian(T v) { return kLittle ? swapByteOrder(v) : v; }
    // Unchanged on a little-endian host, swapped on a big-endian one.
    template <class T>
    static T GetLittleEndian(T v) { return kLittle ? v : swapByteOrder(v); }

private:
    static constexpr bool kLittle = std::endian::native == std::endian::little;
};

}  // namespace kestrel::net
