/*
 * Builds and parses binary messages over a single byte vector, m_data. A write checks the mode,
 * puts the value in wire order and adds it at the end. A read goes through Take, which throws when
 * too few bytes remain, or TakeUpTo, which hands back what is left; both advance m_pos. The bytes
 * carry no type tags, so a reader must ask for the same fields, in the same order and widths, as
 * the writer produced.
 */
#include "net/ByteBuffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "net/TextCodec.h"

namespace kestrel::net {

namespace {

// Reverses the object's bytes through an array, so one template serves integers and doubles alike:
// the uint16_t 0x0102 becomes 0x0201.
template <class T>
T ByteSwap(T v) {
    auto raw = std::bit_cast<std::array<uint8_t, sizeof(T)>>(v);
    std::reverse(raw.begin(), raw.end());
    return std::bit_cast<T>(raw);
}

[[noreturn]] void Fail(const char* op, const std::string& what) { throw ShellError(std::string(op) + ": " + what); }

std::string_view AsChars(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

ByteBuffer::ByteBuffer() : m_mode(Mode::eWrite) {}

ByteBuffer::ByteBuffer(Bytes data) : m_mode(Mode::eRead), m_data(std::move(data)) {}

void ByteBuffer::NeedWrite(const char* op) const {
    if (m_mode == Mode::eWrite) return;
    Fail(op, m_mode == Mode::eClosed ? "the buffer is closed" : "the buffer is a read buffer (made over bytes)");
}

void ByteBuffer::NeedRead(const char* op) const {
    if (m_mode == Mode::eRead) return;
    Fail(op, m_mode == Mode::eClosed ? "the buffer is closed" : "the buffer is a write buffer (made empty)");
}

// Copies n bytes exactly as they lie in memory, so callers convert multi-byte values to wire order
// first.
void ByteBuffer::Append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_data.insert(m_data.end(), b, b + n);
}

// The position moves only after the length check, so a read that throws here leaves m_pos where it
// was. The returned pointer leads into m_data and must be used before Close releases the storage.
const uint8_t* ByteBuffer::Take(const char* op, size_t n) {
    NeedRead(op);
    // m_pos never passes the size, so this unsigned subtraction cannot wrap.
    size_t left = m_data.size() - m_pos;
    if (left < n)
        Fail(op, "end of data at position " + std::to_string(m_pos) + ": " + std::to_string(left) + " byte" +
                     (left == 1 ? "" : "s") + " left, " + std::to_string(n) + " needed");
    const uint8_t* p = m_data.data() + m_pos;
    m_pos += n;
    return p;
}

// Clamps instead of failing: with 3 bytes left, a request for 10 yields 3 and leaves the position
// at the end. The mode is not checked here, so callers go through NeedRead or ReadLE first. The
// span views m_data, and callers decode or copy it before they return.
std::span<const uint8_t> ByteBuffer::TakeUpTo(size_t n) {
    n = std::min(n, m_data.size() - m_pos);
    std::span<const uint8_t> out(m_data.data() + m_pos, n);
    m_pos += n;
    return out;
}

template <class T>
void ByteBuffer::WriteLE(const char* op, T v) {
    NeedWrite(op);
    T le = Converter::GetLittleEndian(v);
    Append(&le, sizeof le);
}

template <class T>
T ByteBuffer::ReadLE(const char* op) {
    const uint8_t* p = Take(op, sizeof(T));
    std::array<uint8_t, sizeof(T)> raw;
    // The value may start at any offset, so its bytes are copied out rather than read through a
    // cast pointer that could be misaligned.
    std::memcpy(raw.data(), p, sizeof(T));
    T v = std::bit_cast<T>(raw);
    return Converter::GetLittleEndian(v);
}

// --- Writes ------------------------------------------------------------------------------------

void ByteBuffer::WriteByte(uint8_t v) {
    NeedWrite("WriteByte");
    m_data.push_back(v);
}

void ByteBuffer::WriteShort(uint16_t v) { WriteLE("WriteShort", v); }
void ByteBuffer::WriteInt(int32_t v) { WriteLE("WriteInt", v); }

void ByteBuffer::WriteLong(double v) {
    int64_t i;
    // NaN and out-of-range values are sorted out before the cast, which would be undefined for
    // them. The upper bound is 2^63, one more than the largest int64_t, hence the >= test. In
    // range, 2.9 becomes 2 and -2.9 becomes -2.
    if (std::isnan(v)) i = 0;
    else if (v <= -9223372036854775808.0) i = std::numeric_limits<int64_t>::min();
    else if (v >= 9223372036854775808.0) i = std::numeric_limits<int64_t>::max();
    else i = static_cast<int64_t>(v);
    WriteLE("WriteLong", i);
}

void ByteBuffer::WriteFloat2(float v) {
    WriteLE("WriteFloat2", std::bit_cast<uint32_t>(v));
}

void ByteBuffer::WriteFloat(float v) {
    NeedWrite("WriteFloat");
    auto be = Converter::GetBigEndian(std::bit_cast<uint32_t>(v));
    Append(&be, sizeof be);
}

void ByteBuffer::WriteDouble(double v) {
    NeedWrite("WriteDouble");
    auto be = Converter::GetBigEndian(v);
    Append(&be, sizeof be);
}

void ByteBuffer::WriteString(std::string_view v) {
    NeedWrite("WriteString");
    std::string utf16 = TextCodec::Utf8ToUtf16(v);
    // Checked before anything is appended, so a refused text leaves the buffer unchanged. The
    // limit counts bytes, not characters: at two bytes per UTF-16 unit, the longest accepted text
    // has 32767 units, or 65534 bytes.
    if (utf16.size() > 0xFFFF)
        Fail("WriteString", "the text is " + std::to_string(utf16.size()) +
                                " bytes in UTF-16; a counted text holds at most 65535 (use WriteString(text, length))");
    uint16_t n = Converter::GetLittleEndian(uint16_t(utf16.size()));
    Append(&n, sizeof n);
    Append(utf16.data(), utf16.size());
}

// Callers must rule out a negative length, which would turn into a huge size_t. The resize
// supplies the zero padding and the copy then overwrites its front. The UTF-16 text "ab" is 61 00
// 62 00: length 6 adds two zeros, while length 3 keeps 61 00 62, so a cut can split a character.
void ByteBuffer::AppendField(std::string_view encoded, int length) {
    size_t copied = std::min(size_t(length), encoded.size());
    size_t at = m_data.size();
    m_data.resize(at + size_t(length), 0);
    std::memcpy(m_data.data() + at, encoded.data(), copied);
}

void ByteBuffer::WriteString(std::string_view v, int length) {
    NeedWrite("WriteString");
    if (length < 0) Fail("WriteString", "negative length " + std::to_string(length));
    AppendField(TextCodec::Utf8ToUtf16(v), length);
}

uint16_t ByteBuffer::WriteAString(std::string_view v) {
    NeedWrite("WriteAString");
    // The scripts' texts are UTF-8 already; malformed bytes are written as U+FFFD, as an
    // encoder of a decoded text would.
    std::string utf8 = DecodeUtf8Lossy(v);
    Append(utf8.data(), utf8.size());
    return uint16_t(utf8.size());
}

void ByteBuffer::WriteAString(std::string_view v, int length) {
    NeedWrite("WriteAString");
    // A negative length is ignored here, whereas the sized WriteString throws on it.
    if (length <= 0) return;
    AppendField(DecodeUtf8Lossy(v), length);
}

void ByteBuffer::WriteBytes(std::span<const uint8_t> v) {
    NeedWrite("WriteBytes");
    if (v.size() > size_t(std::numeric_limits<int32_t>::max()))
        Fail("WriteBytes", "an array of " + std::to_string(v.size()) + " bytes does not fit a 32-bit count");
    int32_t n = Converter::GetLittleEndian(int32_t(v.size()));
    Append(&n, sizeof n);
    Append(v.data(), v.size());
}

// --- Reads -------------------------------------------------------------------------------------

uint8_t ByteBuffer::ReadByte() { return *Take("ReadByte", 1); }
uint16_t ByteBuffer::ReadShort() { return ReadLE<uint16_t>("ReadShort"); }
int32_t ByteBuffer::ReadInt() { return ReadLE<int32_t>("ReadInt"); }
uint32_t ByteBuffer::ReaduInt() { return ReadLE<uint32_t>("ReaduInt"); }
// A double holds integers exactly only up to 2^53, so larger values may be rounded:
// 9007199254740993 comes back as 9007199254740992.
double ByteBuffer::ReadLong() { return double(ReadLE<int64_t>("ReadLong")); }
double ByteBuffer::ReaduLong() { return double(ReadLE<uint64_t>("ReaduLong")); }
// ReadLE yields the big-endian value reversed on any host, so one more swap restores it: 3F 80 00
// 00 is read as 0x0000803F, then becomes 0x3F800000, which is 1.0.
float ByteBuffer::ReadFloat() { return std::bit_cast<float>(ByteSwap(ReadLE<uint32_t>("ReadFloat"))); }

double ByteBuffer::ReadDouble() {
    // ReadLE gave the little-endian reading of the bytes; the wire is big-endian.
    return std::bit_cast<double>(ByteSwap(ReadLE<uint64_t>("ReadDouble")));
}

std::string ByteBuffer::ReadString() {
    // The count is in bytes. If fewer remain, the text is decoded from those without an error.
    uint16_t n = ReadLE<uint16_t>("ReadString");
    return TextCodec::Utf16ToUtf8(TakeUpTo(n));
}

std::string ByteBuffer::ReadString(int length) {
    NeedRead("ReadString");
    if (length < 0) Fail("ReadString", "negative length " + std::to_string(length));
    return TextCodec::Utf16ToUtf8(TakeUpTo(size_t(length)));
}

std::string ByteBuffer::ReadAString(int length) {
    NeedRead("ReadAString");
    if (length <= 0) return {};
    return DecodeUtf8Lossy(AsChars(TakeUpTo(size_t(length))));
}

std::string ByteBuffer::ReadStrByCode(int length, int code) {
    NeedRead("ReadStrByCode");
    std::string out;
    // An unknown code page is refused whatever the length, so a script learns it at once.
    if (!TextCodec::CodePageToUtf8(code, {}, out))
        Fail("ReadStrByCode", "code page " + std::to_string(code) + " is not supported; supported: " +
                                  TextCodec::SupportedCodePages());
    if (length <= 0) return {};
    TextCodec::CodePageToUtf8(code, TakeUpTo(size_t(length)), out);
    return out;
}

ByteBuffer::Bytes ByteBuffer::ReadBytes() {
    int32_t n = ReadLE<int32_t>("ReadBytes");
    // ReadLE has already stepped past the count, so a refusal must move back over its 4 bytes. A
    // count larger than the remaining data is no error and gives a shorter array.
    if (n < 0) {
        m_pos -= 4;  // the buffer is unchanged by a failed read
        Fail("ReadBytes", "negative count " + std::to_string(n) + " at position " + std::to_string(m_pos));
    }
    auto s = TakeUpTo(size_t(n));
    return Bytes(s.begin(), s.end());
}

ByteBuffer::Bytes ByteBuffer::ReadBytesBy(int len) {
    NeedRead("ReadBytesBy");
    if (len < 0) Fail("ReadBytesBy", "negative length " + std::to_string(len));
    auto s = TakeUpTo(size_t(len));
    return Bytes(s.begin(), s.end());
}

// --- Others ------------------------------------------------------------------------------------

ByteBuffer::Bytes ByteBuffer::ToBytes() {
    NeedWrite("ToBytes");
    // This is a copy, so writing may continue without changing what the caller received.
    return m_data;
}

void ByteBuffer::Flush() { NeedWrite("Flush"); }

int32_t ByteBuffer::Pos() const {
    if (m_mode == Mode::eClosed) Fail("Pos", "the buffer is closed");
    // The bytes written so far in write mode, the bytes consumed in read mode.
    return int32_t(m_mode == Mode::eWrite ? m_data.size() : m_pos);
}

void ByteBuffer::Close() {
    m_mode = Mode::eClosed;
    // Swapping with an empty vector gives the storage back, which clear() would not do.
    Bytes().swap(m_data);
    m_pos = 0;
}

// --- Converter ---------------------------------------------------------------------------------

uint16_t Converter::swapByteOrder(uint16_t v) { return ByteSwap(v); }
uint64_t Converter::swapByteOrder(uint64_t v) { return ByteSwap(v); }
int32_t Converter::swapByteOrder(int32_t v) { return ByteSwap(v); }
uint32_t Converter::swapByteOrder(uint32_t v) { return ByteSwap(v); }
int64_t Converter::swapByteOrder(int64_t v) { return ByteSwap(v); }
double Converter::swapByteOrder(double v) { return ByteSwap(v); }

}  // namespace kestrel::net
