/*
 * Gives Lua scripts the ByteBuffer class, for building and reading binary messages. Integer writes
 * take a Lua number as a double and narrow it to the field's width, while most reads are bound
 * straight to the C++ methods. The constructor and the raw byte writes work on the Lua stack
 * themselves, so they check their own arguments. A wrong argument ends in an exception before the
 * buffer is touched.
 */
#include <cmath>
#include <optional>
#include <string>

#include "boot/ShellError.h"
#include "net/ByteBuffer.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

namespace {

using net::ByteBuffer;

// A script number converted to an integer field of the wire: truncated toward zero, then taken
// modulo 2^bits (WriteShort(-1) writes FF FF, WriteInt(0xFFFFFFFF) writes FF FF FF FF).
template <class T>
T ToWidth(double d) {
    // NaN and the infinities have no integer value, and converting them would be undefined
    // behaviour, so they are written as 0.
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    // Converting a double outside the int64_t range is undefined too, so it is clamped first: 1e19
    // becomes INT64_MAX, whose low byte is FF.
    int64_t i = d <= -9223372036854775808.0 ? INT64_MIN : d >= 9223372036854775808.0 ? INT64_MAX : int64_t(d);
    // Narrowing from the unsigned form keeps the low bits: 300 as a byte gives 2C, and -1.9 is cut
    // to -1 and gives FF.
    return static_cast<T>(static_cast<uint64_t>(i));
}

// Separates nil, which throws with the operation's name, from an empty text, which is accepted.
// The result refers into the caller's optional and is valid only as long as that lives.
const std::string& Text(const char* op, const std::optional<std::string>& v) {
    if (!v) throw ShellError(std::string(op) + ": the text is nil");
    return *v;
}

// Raw functions receive the object as stack slot 1. The pointer is used only after the type check
// has succeeded.
ByteBuffer& Buf(lua_State* L) {
    void* p;
    if (CheckObject(L, 1, &TypeInfo::Of<ByteBuffer>(), &p) != ObjectCheck::eOk) ThrowArgError(L, 1, "ByteBuffer");
    return *static_cast<ByteBuffer*>(p);
}

// WriteBytes / WriteBuffer read the script string in place (no copy before the append).
template <const char* Op>
int WriteRaw(lua_State* L) {
    ByteBuffer& b = Buf(L);
    // A table of integers has no contiguous bytes to point at, so it is first converted to a byte
    // array.
    if (lua_type(L, 2) == LUA_TTABLE) {
        b.WriteBytes(Stack<Bytes>::Get(L, 2));
        return 0;
    }
    // The exact type is tested because lua_tolstring also accepts a number and would turn it into
    // its decimal text.
    if (lua_type(L, 2) != LUA_TSTRING) {
        if (lua_isnoneornil(L, 2)) throw ShellError(std::string(Op) + ": the byte array is nil");
        ThrowArgError(L, 2, "string (bytes)");
    }
    size_t n = 0;
    const char* s = lua_tolstring(L, 2, &n);
    // The pointer stays valid because the string is still in slot 2 during the call. The explicit
    // length keeps embedded zero bytes.
    b.WriteBytes({reinterpret_cast<const uint8_t*>(s), n});
    return 0;
}
// Named arrays, because a string literal cannot be a template argument; each gives its WriteRaw
// instance the name for its error message.
constexpr char kWriteBytes[] = "WriteBytes";
constexpr char kWriteBuffer[] = "WriteBuffer";

}  // namespace

// Kestrel.ByteBuffer.New() is a write buffer, Kestrel.ByteBuffer.New(bytes) a read buffer over a
// string of raw bytes (nil: a write buffer). Byte arrays cross as Lua strings.
KESTREL_LUA_BINDING(ByteBuffer) {
    b.Class<ByteBuffer>("ByteBuffer", "Kestrel")
        .Raw("New", [](lua_State* L) {
            int n = lua_gettop(L);
            // A raw function gets whatever the script passed, so the number of arguments is
            // checked here.
            if (n > 1) throw ShellError("ByteBuffer.New: takes no argument or one byte array, got " + std::to_string(n));
            if (n == 0 || lua_isnil(L, 1)) return PushValue(L, std::make_unique<ByteBuffer>());
            if (!Stack<Bytes>::Is(L, 1)) ThrowArgError(L, 1, "string (bytes)");
            return PushValue(L, std::make_unique<ByteBuffer>(Stack<Bytes>::Get(L, 1)));
        })
        .Forms("New", {"(): ByteBuffer", "(bytes?: string): ByteBuffer"})
        .Method("WriteByte", [](ByteBuffer& b, double v) { b.WriteByte(ToWidth<uint8_t>(v)); })
        .Method("WriteShort", [](ByteBuffer& b, double v) { b.WriteShort(ToWidth<uint16_t>(v)); })
        .Method("WriteInt", [](ByteBuffer& b, double v) { b.WriteInt(ToWidth<int32_t>(v)); })
        .Method("WriteLong", [](ByteBuffer& b, double v) { b.WriteLong(v); })
        .Method("WriteFloat", [](ByteBuffer& b, double v) { b.WriteFloat(float(v)); })
        .Method("WriteFloat2", [](ByteBuffer& b, double v) { b.WriteFloat2(float(v)); })
        .Method("WriteDouble", [](ByteBuffer& b, double v) { b.WriteDouble(v); })
        .Method("WriteString", [](ByteBuffer& b, std::optional<std::string> v) { b.WriteString(Text("WriteString", v)); })
        .Method("WriteString", [](ByteBuffer& b, std::optional<std::string> v, int length) {
            // Text throws on nil before WriteString is entered, so a failed call writes nothing.
            b.WriteString(Text("WriteString", v), length);
        })
        .Method("WriteAString", [](ByteBuffer& b, std::optional<std::string> v) { return b.WriteAString(Text("WriteAString", v)); })
        .Method("WriteAString", [](ByteBuffer& b, std::optional<std::string> v, int length) {
            b.WriteAString(Text("WriteAString", v), length);
        })
        .RawMethod("WriteBytes", WriteRaw<kWriteBytes>)
        .RawMethod("WriteBuffer", WriteRaw<kWriteBuffer>)
        .Forms("WriteBytes", {"(bytes: string|integer[])"})
        .Forms("WriteBuffer", {"(bytes: string|integer[])"})
        .Method("ReadByte", &ByteBuffer::ReadByte)
        .Method("ReadShort", &ByteBuffer::ReadShort)
        .Method("ReadInt", &ByteBuffer::ReadInt)
        .Method("ReaduInt", &ByteBuffer::ReaduInt)
        .Method("ReadLong", &ByteBuffer::ReadLong)
        .Method("ReaduLong", &ByteBuffer::ReaduLong)
        .Method("ReadFloat", &ByteBuffer::ReadFloat)
        .Method("ReadDouble", &ByteBuffer::ReadDouble)
        .Method("ReadString", [](ByteBuffer& b) { return b.ReadString(); })
        .Method("ReadString", [](ByteBuffer& b, int length) { return b.ReadString(length); })
        .Method("ReadAString", &ByteBuffer::ReadAString)
        .Method("ReadStrByCode", &ByteBuffer::ReadStrByCode)
        .Method("ReadBytes", &ByteBuffer::ReadBytes)
        .Method("ReadBytesBy", &ByteBuffer::ReadBytesBy)
        .Method("ReadBuffer", &ByteBuffer::ReadBuffer)
        .Method("ToBytes", &ByteBuffer::ToBytes)
        .Method("Flush", &ByteBuffer::Flush)
        .Method("Pos", &ByteBuffer::Pos)
        .Method("Close", &ByteBuffer::Close);
}

}  // namespace kestrel::lua
