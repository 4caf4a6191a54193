// The low-level companions of the pb module: pb.slice (reading wire data in views),
// pb.buffer (writing it), pb.conv (integer and float conversions) and pb.io (binary files).
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lua/pb/PbModule.h"

namespace kestrel::pb {

namespace {

// Registry keys of the two metatables. NewMeta creates them under these names, HasMeta looks them
// up again, and the type errors show the same text to the script.
const char* const kBufferMeta = "pb.Buffer";
const char* const kSliceMeta = "pb.Slice";

// A stack of nested views over one run of bytes. The last view is the current one, and the first
// is never popped, so Top() always has an element to return. The slice doesn't own the bytes:
// SliceSet anchors the Lua string behind them.
struct Slice {
    struct View {
        // start and end bound the view, with end exclusive, and pos is the read cursor. Every
        // place that sets them keeps start <= pos <= end, which the unsigned subtractions end -
        // pos and end - start rely on.
        size_t start, end, pos;  // offsets into data
    };
    const char* data = "";
    std::vector<View> views{View{0, 0, 0}};
    View& Top() { return views.back(); }
};

// Compares the value's metatable with the registered one by raw identity, so a foreign userdata is
// turned away before any cast of its memory. The stack is left as it was on both outcomes.
bool HasMeta(lua_State* L, int idx, const char* meta) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return false;
    lua_getfield(L, LUA_REGISTRYINDEX, meta);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// Answers null for a value of another type, so callers can try other forms of argument. CheckSlice
// is the variant that raises.
Slice* TestSlice(lua_State* L, int idx) { return HasMeta(L, idx, kSliceMeta) ? static_cast<Slice*>(lua_touserdata(L, idx)) : nullptr; }

// Raises a Lua error on a wrong type. luaL_typerror doesn't return, so the result is never null.
Buf* CheckBuffer(lua_State* L, int idx) {
    Buf* b = TestBuffer(L, idx);
    if (!b) luaL_typerror(L, idx, kBufferMeta);
    return b;
}
Slice* CheckSlice(lua_State* L, int idx) {
    Slice* s = TestSlice(L, idx);
    if (!s) luaL_typerror(L, idx, kSliceMeta);
    return s;
}

// ---- formats ----

int Fail(lua_State* L, const char* fmt, ...) {
    // The text is cut to fit the array, 199 characters at most. It is left on top of the stack,
    // where the callers' lua_error picks it up, and the -1 lets a formatter report and return in
    // one statement.
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    lua_pushstring(L, msg);
    return -1;
}

bool Grow(Buf& b, size_t n) { return b.Reserve(n); }

// Adds nothing when the room can't be had and reports no failure. AppendArgs reserves first so
// that it can raise the error itself.
void Append(Buf& b, const void* p, size_t n) {
    if (n && Grow(b, n)) {
        std::memcpy(b.data + b.len, p, n);
        b.len += n;
    }
}
// Ten bytes is the longest varint of a 64-bit value (seven bits per byte), so the room is reserved
// before the real size is known.
void AppendVarint(Buf& b, uint64_t v) {
    if (Grow(b, 10)) b.len = size_t(PutVarint(b.data + b.len, v) - b.data);
}

// Inserts a varint of the byte count from `at` to the end, at `at`.
bool InsertLength(Buf& b, size_t at) {
    // With 300 bytes after `at`, n is 300 and w is 2: the bytes move up by two, AC 02 fills the
    // gap and len grows by two.
    size_t n = b.len - at;
    int w = VarintSize(n);
    // `at` is an offset and not a pointer because growing may move the data. The room must exist
    // before the move below, whose source and target overlap.
    if (!Grow(b, size_t(w))) return false;
    std::memmove(b.data + at + w, b.data + at, n);
    PutVarint(b.data + at, n);
    b.len += size_t(w);
    return true;
}

}  // namespace

namespace {

// Reads how 64-bit results are to be handed to Lua from the context in the registry, at each call,
// so a changed option takes effect on the next one. Mode 0 applies when no context is registered.
int Int64Mode(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "pb.vm");
    auto* vm = static_cast<Vm*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return vm ? vm->opt.int64Mode : 0;
}

// Serves the error texts only. The letters that aren't listed, such as 'v', are reported as
// varint.
const char* FormatType(char c) {
    switch (c) {
        case 'i': return "int32";
        case 'u': return "uint32";
        case 'j': return "sint32";
        case 'd': return "fixed32";
        case 'x': return "fixed32";
        case 'y': return "sfixed32";
        case 'I': return "int64";
        case 'U': return "uint64";
        case 'J': return "sint64";
        case 'q': return "fixed64";
        case 'X': return "fixed64";
        case 'Y': return "sfixed64";
        default: return "varint";
    }
}

// An integer argument as the module takes it: a number (truncated), or for the 32-bit formats
// text Lua reads as a number or "#" text, for the others any integer text. False with the
// error text pushed.
bool FormatInteger(lua_State* L, int arg, char c, uint64_t& v) {
    // These letters carry 32-bit values and take a stricter set of texts than the 64-bit ones.
    bool b32 = std::strchr("iujdxy", c) != nullptr;
    int t = lua_type(L, arg);
    const char* why = nullptr;
    if (t == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, arg, &n);
        // For a 32-bit letter, parsing as an integer isn't enough: the text must also start with
        // '#' or be something Lua itself reads as a number.
        if (ParseIntegerText(s, n, false, v) && (!b32 || s[0] == '#' || lua_isnumber(L, arg))) return true;
        // Second chance for text that Lua reads as a number but the test above didn't accept. The
        // number goes through a temporary stack slot, so the argument itself stays a string.
        if (b32 && lua_isnumber(L, arg)) {
            lua_pushnumber(L, lua_tonumber(L, arg));
            bool ok = ToInteger(L, -1, false, v, &why);
            // Popped before Fail so that the error text ends up on top of the stack.
            lua_pop(L, 1);
            if (ok) return true;
            Fail(L, "%s", why);
            return false;
        }
        if (b32) Fail(L, "number/'#number' expected for type '%s', got string", FormatType(c));
        else {
            char q[128];
            Fail(L, "integer format error: '%s'", Escape(s, n, q, sizeof q));
        }
        return false;
    }
    if (t != LUA_TNUMBER) {
        Fail(L, "number/'#number' expected for type '%s', got %s", FormatType(c), luaL_typename(L, arg));
        return false;
    }
    if (!ToInteger(L, arg, false, v, &why)) {
        Fail(L, "%s", why);
        return false;
    }
    return true;
}

}  // namespace

// Walks the format letter by letter, taking values from `arg` on. Returns how many arguments were
// used, offsets for '#' included, or -1 with the error text pushed. Bytes written before a failure
// stay in the buffer.
int PackFormat(lua_State* L, Buf& b, const char* fmt, int arg) {
    int first = arg;
    // Start offsets of the groups still open, innermost last.
    std::vector<size_t> open;
    for (const char* f = fmt; *f; ++f) {
        char c = *f;
        if (c == ' ') continue;
        if (c == '(') {
            // No length is written yet because it isn't known. For "(s)" with "hi", 's' writes 02
            // 68 69 and the ')' then inserts 03 in front, giving 03 02 68 69.
            open.push_back(b.len);
            continue;
        }
        if (c == ')') {
            if (open.empty()) return Fail(L, "unexpected ')' in format");
            // Closing the innermost group shifts only bytes at or after its own start, so the
            // offsets of the outer groups on the stack still hold.
            if (!InsertLength(b, open.back())) return Fail(L, "out of memory");
            open.pop_back();
            continue;
        }
        if (c == '#') {
            // the length of what follows the first k bytes, inserted after them (k = #b before
            // the message was appended, as the module's callers write it)
            lua_Integer at = luaL_checkinteger(L, arg++);
            // An offset equal to the buffer's length is accepted: nothing follows it, so a length
            // of zero is inserted.
            if (at < 0 || size_t(at) > b.len) return Fail(L, "encode bytes failed: offset %d out of range", int(at));
            if (!InsertLength(b, size_t(at))) return Fail(L, "out of memory");
            continue;
        }
        // Turns unknown letters away before an argument is looked at, so the default case below
        // sees integer letters only.
        if (!std::strchr("scbfFviIuUjJdxyqXYtS", c)) return Fail(L, "invalid formater: '%c'", c);
        // Only a missing argument is refused here. An explicit nil goes on to the letter's own
        // check, and 'b' takes it as false.
        if (lua_isnone(L, arg)) return Fail(L, "format '%c' without a value (argument %d)", c, arg);
        uint64_t v = 0;
        switch (c) {
            case 's':
            case 't':
            case 'S':
            case 'c': {
                size_t n = 0;
                const char* s = ToBytes(L, arg, &n);
                if (!s) return Fail(L, "string expected for type '%s', got %s", c == 'c' ? "bytes" : "string", luaL_typename(L, arg));
                // 'c' writes the bare bytes, while 's', 't' and 'S' put the length in front: "hi"
                // becomes 68 69 with 'c' and 02 68 69 with 's'.
                if (c != 'c') AppendVarint(b, n);
                Append(b, s, n);
                break;
            }
            case 'b': AppendVarint(b, lua_toboolean(L, arg) ? 1 : 0); break;
            case 'f': {
                float x = float(luaL_checknumber(L, arg));
                // The value's memory is copied as it stands, here and for the other fixed-width
                // letters, so the little-endian order of the wire comes from the host's own byte
                // order.
                Append(b, &x, 4);
                break;
            }
            case 'F': {
                double x = luaL_checknumber(L, arg);
                Append(b, &x, 8);
                break;
            }
            default: {
                if (!FormatInteger(L, arg, c, v)) return -1;
                switch (c) {
                    // Cut to 32 bits, then sign-extended to 64, as protocol buffers encode a
                    // negative int32: -1 takes ten bytes, not five.
                    case 'i': AppendVarint(b, uint64_t(int64_t(int32_t(uint32_t(v))))); break;
                    // Keeps the low 32 bits, so 4294967301 (2^32 + 5) is written as 5.
                    case 'u': AppendVarint(b, uint32_t(v)); break;
                    case 'j': AppendVarint(b, ZigZag32(int32_t(uint32_t(v)))); break;
                    case 'J': AppendVarint(b, ZigZag64(int64_t(v))); break;
                    case 'd': case 'x': case 'y': {
                        uint32_t w = uint32_t(v);
                        Append(b, &w, 4);
                        break;
                    }
                    case 'q': case 'X': case 'Y': Append(b, &v, 8); break;
                    default: AppendVarint(b, v);  // v, I, U
                }
            }
        }
        ++arg;
    }
    if (!open.empty()) return Fail(L, "unmatch '(' in format");
    return arg - first;
}

// Reads values from data at *pos and pushes one result per letter. Returns the number of results,
// or -1 with the error text on top. `arg` is where the parameters of '*', '+' and 'c' start; the
// other letters take none.
int UnpackFormat(lua_State* L, const char* data, size_t len, size_t* pos, const char* fmt, int arg) {
    int pushed = 0;
    int mode = Int64Mode(L);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data);
    for (const char* f = fmt; *f; ++f) {
        char c = *f;
        if (c == ' ') continue;
        // Checked on every round because the number of results depends on the format's length,
        // which can exceed the stack space Lua grants a C function.
        if (!lua_checkstack(L, 4)) return Fail(L, "too many values to unpack");
        if (c == '@') {
            // The cursor as a 1-based position, so it can be handed back to '*' unchanged.
            lua_pushinteger(L, lua_Integer(*pos + 1));
            ++pushed;
            continue;
        }
        if (c == '*' || c == '+') {
            lua_Integer v = luaL_checkinteger(L, arg++);
            // '*' jumps to a 1-based position and '+' moves relative to the cursor. Both are
            // clamped to the data: from offset 3, a '+' of -5 lands on 0, and a jump past the end
            // lands on len.
            lua_Integer to = c == '*' ? v - 1 : lua_Integer(*pos) + v;
            if (to < 0) to = 0;
            if (size_t(to) > len) to = lua_Integer(len);
            *pos = size_t(to);
            continue;
        }
        // Reading advances the local p. *pos follows only once the value is complete, so the error
        // offset below names the start of the value.
        const uint8_t* p = base + *pos;
        const uint8_t* end = base + len;
        uint64_t v = 0;
        bool ok = true;
        const char* what = "varint value";
        switch (c) {
            case 'v': case 'i': case 'I': case 'u': case 'U': case 'j': case 'J': case 'b':
                // Every varint letter reads the full 64 bits here. Narrowing and sign are settled
                // in the second switch.
                ok = GetVarint(p, end, v);
                break;
            case 'd': case 'x': case 'y': case 'f':
                what = "fixed32 value";
                ok = end - p >= 4;
                if (ok) v = Load32(p), p += 4;
                break;
            case 'q': case 'X': case 'Y': case 'F':
                what = "fixed64 value";
                ok = end - p >= 8;
                if (ok) v = Load64(p), p += 8;
                break;
            case 's': case 't': case 'S':
                what = "bytes value";
                // The first part moves p past the length, so the second compares it with the bytes
                // that really remain. Comparing counts, instead of adding v to p, keeps a huge
                // length from overflowing the pointer.
                ok = GetVarint(p, end, v) && v <= uint64_t(end - p);
                break;
            case 'c': {
                what = "sub string";
                lua_Integer n = luaL_checkinteger(L, arg++);
                // A count of 0 succeeds even at the end of the data and gives an empty string. A
                // negative count fails like one that is too large.
                ok = n >= 0 && uint64_t(n) <= uint64_t(end - p);
                v = uint64_t(n);
                break;
            }
            default: return Fail(L, "invalid formater: '%c'", c);
        }
        if (!ok) {
            // nothing left in the view: nil, and the call returns there; a value cut short is an error
            if (*pos >= len) {
                lua_pushnil(L);
                // Counts the nil as a result. The letters after this one are not looked at.
                return pushed + 1;
            }
            return Fail(L, "invalid %s at offset %d", what, int(*pos + 1));
        }
        switch (c) {
            case 'v': case 'U': case 'X': case 'q': PushUInt64(L, v, mode); break;
            case 'I': case 'Y': PushInt64(L, int64_t(v), mode); break;
            // Only the low 32 bits count, so the ten-byte form of -1 comes back as -1.
            case 'i': lua_pushnumber(L, double(int32_t(uint32_t(v)))); break;
            // 'd' and 'x' read four FF bytes as 4294967295, while 'y' below reads the same bytes
            // as -1.
            case 'u': case 'd': case 'x': lua_pushnumber(L, double(uint32_t(v))); break;
            case 'y': lua_pushnumber(L, double(int32_t(uint32_t(v)))); break;
            case 'j': lua_pushnumber(L, double(UnZigZag32(uint32_t(v)))); break;
            case 'J': PushInt64(L, UnZigZag64(v), mode); break;
            case 'b': lua_pushboolean(L, v != 0); break;
            case 'f': {
                float x;
                uint32_t w = uint32_t(v);
                // Copies the bit pattern; a cast would convert the integer's value instead.
                std::memcpy(&x, &w, 4);
                lua_pushnumber(L, x);
                break;
            }
            case 'F': {
                double x;
                std::memcpy(&x, &v, 8);
                lua_pushnumber(L, x);
                break;
            }
            default:  // s, t, S, c
                lua_pushlstring(L, reinterpret_cast<const char*>(p), size_t(v));
                // p stood at the first content byte, behind any length prefix, and now stands
                // behind the content.
                p += v;
                break;
        }
        *pos = size_t(p - base);
        ++pushed;
    }
    return pushed;
}

// Two upper-case digits per byte with single spaces between them: the bytes 0A FF give "0A FF",
// and no bytes give an empty string.
void PushHex(lua_State* L, const char* data, size_t len) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = uint8_t(data[i]);
        if (i) luaL_addchar(&b, ' ');
        luaL_addchar(&b, "0123456789ABCDEF"[c >> 4]);
        luaL_addchar(&b, "0123456789ABCDEF"[c & 15]);
    }
    luaL_pushresult(&b);
}

Buf* TestBuffer(lua_State* L, int idx) { return HasMeta(L, idx, kBufferMeta) ? static_cast<Buf*>(lua_touserdata(L, idx)) : nullptr; }

// The common way to get at bytes in a string, a buffer or a slice. Null means the value is none of
// these, and *len is then left alone. Numbers are refused too. The pointer into a buffer holds
// only until that buffer grows or is deleted.
const char* ToBytes(lua_State* L, int idx, size_t* len) {
    int t = lua_type(L, idx);
    if (t == LUA_TSTRING) return lua_tolstring(L, idx, len);
    if (t != LUA_TUSERDATA) return nullptr;
    if (Buf* b = TestBuffer(L, idx)) {
        *len = b->len;
        // An empty buffer may have no memory yet. Null would read as a wrong type, so it yields an
        // empty string.
        return b->data ? b->data : "";
    }
    if (Slice* s = TestSlice(L, idx)) {
        // A slice gives its unread part, from the cursor to the end of the current view, not the
        // whole view.
        const Slice::View& v = s->Top();
        *len = v.end - v.pos;
        return s->data + v.pos;
    }
    return nullptr;
}

// Lua's i, j rules (1-based, inclusive, negative from the end) over len bytes.
void ByteRange(lua_State* L, int iIdx, size_t len, size_t& from, size_t& to) {
    lua_Integer i = luaL_optinteger(L, iIdx, 1);
    lua_Integer j = luaL_optinteger(L, iIdx + 1, -1);
    lua_Integer n = lua_Integer(len);
    // With 5 bytes, i = -2 becomes 4 and j = -1 becomes 5, which gives the half-open range 3 to 5:
    // the last two bytes.
    if (i < 0) i = n + i + 1;
    if (j < 0) j = n + j + 1;
    if (i < 1) i = 1;
    if (j > n) j = n;
    from = size_t(i - 1);
    // An empty or reversed range gets to == from, so the callers' to - from is 0 and doesn't wrap
    // around.
    to = i > j ? from : size_t(j);
}

namespace {

// ---- pb.buffer ----

int BufferGc(lua_State* L) {
    // Lua frees the block itself. The destructor must be run by hand because the object was built
    // there with placement new.
    static_cast<Buf*>(lua_touserdata(L, 1))->~Buf();
    return 0;
}

// Appends the bytes of every argument from `from` on.
int AppendArgs(lua_State* L, Buf& b, int from, int top) {
    // Arguments are checked one at a time, so those before a bad one have already been appended
    // when the error is raised.
    for (int i = from; i <= top; ++i) {
        size_t n = 0;
        const char* s = ToBytes(L, i, &n);
        if (!s) return luaL_error(L, "pb.buffer: bytes expected (argument %d), got %s", i, luaL_typename(L, i));
        if (!b.Reserve(n)) return luaL_error(L, "pb.buffer: out of memory");
        Append(b, s, n);
    }
    return 0;
}

int BufferNew(lua_State* L) {
    void* mem = lua_newuserdata(L, sizeof(Buf));
    Buf* b = new (mem) Buf();
    // The metatable is set before any argument is read: if AppendArgs raises, the collector can
    // still run the destructor.
    luaL_getmetatable(L, kBufferMeta);
    lua_setmetatable(L, -2);
    int self = lua_gettop(L);
    AppendArgs(L, *b, 1, self - 1);
    lua_settop(L, self);
    return 1;
}

int BufferCall(lua_State* L) {  // buffer(...) as buffer.new(...)
    // Lua passes the called module table as the first argument. Without the removal it would be
    // taken for bytes to append.
    lua_remove(L, 1);
    return BufferNew(L);
}

int BufferReset(lua_State* L) {
    Buf* b = CheckBuffer(L, 1);
    // Only the length is cleared. The memory is kept for reuse, unlike in BufferDelete.
    b->len = 0;
    AppendArgs(L, *b, 2, lua_gettop(L));
    lua_settop(L, 1);
    return 1;
}

int BufferDelete(lua_State* L) {
    Buf* b = CheckBuffer(L, 1);
    // Frees the memory at once instead of waiting for the collector. The null pointer and zero
    // sizes leave an empty buffer that the other methods still accept.
    std::free(b->data);
    b->data = nullptr;
    b->len = b->cap = 0;
    return 0;
}

int BufferLen(lua_State* L) {
    lua_pushinteger(L, lua_Integer(CheckBuffer(L, 1)->len));
    return 1;
}

int BufferToString(lua_State* L) {
    lua_pushfstring(L, "pb.Buffer: %p", lua_touserdata(L, 1));
    return 1;
}

// The bytes b:result() and b:tohex() work on: the buffer's, or those of a string or slice
// given to buffer.result / buffer.tohex (as the module takes them).
const char* ResultBytes(lua_State* L, size_t& len) {
    // Sets len and returns a non-null pointer, or raises the type error.
    if (Buf* b = TestBuffer(L, 1)) {
        len = b->len;
        return b->data ? b->data : "";
    }
    const char* s = ToBytes(L, 1, &len);
    if (!s) luaL_typerror(L, 1, kBufferMeta);
    return s;
}

int BufferResult(lua_State* L) {
    size_t len = 0;
    const char* data = ResultBytes(L, len);
    size_t from, to;
    ByteRange(L, 2, len, from, to);
    lua_pushlstring(L, data + from, to - from);
    return 1;
}

int BufferToHex(lua_State* L) {
    size_t len = 0;
    const char* data = ResultBytes(L, len);
    size_t from, to;
    ByteRange(L, 2, len, from, to);
    PushHex(L, data + from, to - from);
    return 1;
}

// b:pack(fmt, ...) -> b; buffer.pack(fmt, ...) -> the packed bytes as a string
int BufferPack(lua_State* L) {
    if (Buf* b = TestBuffer(L, 1)) {
        const char* fmt = luaL_checkstring(L, 2);
        // The values start at index 3 in both forms: here behind the buffer and the format, below
        // because the temporary buffer is put in front of the format.
        if (PackFormat(L, *b, fmt, 3) < 0) return lua_error(L);
        lua_settop(L, 1);
        return 1;
    }
    const char* fmt = luaL_checkstring(L, 1);
    lua_pushcfunction(L, BufferNew);  // a temporary buffer, collected with the call: nothing leaks on errors
    lua_call(L, 0, 1);
    Buf* b = TestBuffer(L, -1);
    lua_insert(L, 1);  // (buffer, fmt, values...)
    if (PackFormat(L, *b, fmt, 3) < 0) return lua_error(L);
    lua_pushlstring(L, b->data ? b->data : "", b->len);
    return 1;
}

// ---- pb.slice ----

int SliceGc(lua_State* L) {
    static_cast<Slice*>(lua_touserdata(L, 1))->~Slice();
    return 0;
}

// Points the slice at the bytes at idx (a string, kept alive as the slice's environment).
void SliceSet(lua_State* L, Slice& s, int self, int idx) {
    size_t n = 0;
    const char* data = "";
    if (!lua_isnoneornil(L, idx)) {
        data = ToBytes(L, idx, &n);
        if (!data) luaL_error(L, "pb.slice: bytes expected, got %s", luaL_typename(L, idx));
        if (lua_type(L, idx) != LUA_TSTRING) {  // a copy of a buffer or slice view
            // A buffer can grow or be deleted later, so its bytes are copied into a Lua string,
            // which doesn't move. The copy replaces the argument at idx and is what gets anchored
            // below.
            lua_pushlstring(L, data, n);
            lua_replace(L, idx);
            data = lua_tolstring(L, idx, &n);
        }
    }
    size_t from = 0, to = n;
    // i and j follow the data on the stack. They become the bounds of the first view, with the
    // cursor at its start.
    if (!lua_isnoneornil(L, idx)) ByteRange(L, idx + 1, n, from, to);
    lua_createtable(L, 1, 0);
    if (!lua_isnoneornil(L, idx)) lua_pushvalue(L, idx);
    else lua_pushliteral(L, "");
    lua_rawseti(L, -2, 1);
    // The environment is the slice's only reference to the string. Without it the collector could
    // free the bytes that s.data points to.
    lua_setfenv(L, self);
    s.data = data;
    // Also drops any views entered before.
    s.views.assign(1, Slice::View{from, to, from});
}

int SliceNew(lua_State* L) {
    // Pads or cuts to three values so that the userdata pushed next can't sit where SliceSet looks
    // for i and j.
    lua_settop(L, 3);  // (data, i, j)
    void* mem = lua_newuserdata(L, sizeof(Slice));
    Slice* s = new (mem) Slice();
    luaL_getmetatable(L, kSliceMeta);
    // As in BufferNew, set before SliceSet so that an error there still leads to the destructor.
    lua_setmetatable(L, -2);
    int self = lua_gettop(L);
    SliceSet(L, *s, self, 1);
    lua_settop(L, self);
    return 1;
}

int SliceCall(lua_State* L) {
    lua_remove(L, 1);
    return SliceNew(L);
}

int SliceReset(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    SliceSet(L, *s, 1, 2);
    lua_settop(L, 1);
    return 1;
}

int SliceDelete(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    // With the stack cut to the slice alone, SliceSet finds no data at index 2 and makes the view
    // empty. The new environment lets go of the old string.
    lua_settop(L, 1);
    SliceSet(L, *s, 1, 2);
    return 0;
}

int SliceLen(lua_State* L) {
    // The length is what remains to be read, so it shrinks as unpack moves the cursor.
    Slice::View& v = CheckSlice(L, 1)->Top();
    lua_pushinteger(L, lua_Integer(v.end - v.pos));
    return 1;
}

int SliceToString(lua_State* L) {
    lua_pushfstring(L, "pb.Slice: %p", lua_touserdata(L, 1));
    return 1;
}

int SliceResult(lua_State* L) {
    size_t len = 0;
    const char* data = ToBytes(L, 1, &len);  // a slice's current view, or a string
    if (!data) luaL_typerror(L, 1, kSliceMeta);
    size_t from, to;
    // i and j count from the cursor: after 4 of 10 bytes are read, i = 1 is the fifth byte. The
    // cursor itself doesn't move.
    ByteRange(L, 2, len, from, to);
    lua_pushlstring(L, data + from, to - from);
    return 1;
}

int SliceToHex(lua_State* L) {
    size_t len = 0;
    const char* data = ToBytes(L, 1, &len);
    if (!data) luaL_typerror(L, 1, kSliceMeta);
    size_t from, to;
    ByteRange(L, 2, len, from, to);
    PushHex(L, data + from, to - from);
    return 1;
}

// Without an argument, returns the number of views. With one, returns that view's cursor, start
// and end, or nil if there is no such level.
int SliceLevel(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushinteger(L, lua_Integer(s->views.size()));
        return 1;
    }
    lua_Integer n = luaL_checkinteger(L, 2);
    // Negative levels count from the innermost: with three views, -1 is the third.
    if (n < 0) n = lua_Integer(s->views.size()) + n + 1;
    if (n < 1 || size_t(n) > s->views.size()) {
        lua_pushnil(L);
        return 1;
    }
    const Slice::View& v = s->views[size_t(n - 1)];
    // All three are positions in the whole data, not in the view. end needs no + 1 because an
    // exclusive 0-based end equals the inclusive 1-based one.
    lua_pushinteger(L, lua_Integer(v.pos + 1));
    lua_pushinteger(L, lua_Integer(v.start + 1));
    lua_pushinteger(L, lua_Integer(v.end));
    return 3;
}

int SliceEnter(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    Slice::View& v = s->Top();
    if (lua_isnoneornil(L, 2)) {  // the bytes value at the cursor
        const uint8_t* base = reinterpret_cast<const uint8_t*>(s->data);
        const uint8_t* p = base + v.pos;
        const uint8_t* end = base + v.end;
        uint64_t n;
        if (!GetVarint(p, end, n) || n > uint64_t(end - p))
            return luaL_error(L, "bytes wireformat expected at offset %d", int(v.pos - v.start + 1));
        size_t start = size_t(p - base);
        // The outer cursor moves past the value now, so after leave reading goes on behind it. For
        // 03 61 62 63 at offset 0, the new view is 1 to 4 and the outer cursor is 4. It must come
        // before push_back, which may move the views and leave v dangling.
        v.pos = start + size_t(n);
        s->views.push_back(Slice::View{start, start + size_t(n), start});
    } else {
        size_t from, to;
        // An explicit range counts from the start of the view, not from its cursor, and leaves the
        // outer cursor where it is. In a view starting at 10 with 20 bytes, (3, 5) opens 12 to 15.
        ByteRange(L, 2, v.end - v.start, from, to);
        s->views.push_back(Slice::View{v.start + from, v.start + to, v.start + from});
    }
    lua_settop(L, 1);
    return 1;
}

// Drops n views, one by default, but stops at the outermost: with three views, n = 3 is accepted
// and removes two. Zero or a negative n removes none. Returns the slice and the remaining depth.
int SliceLeave(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    lua_Integer n = luaL_optinteger(L, 2, 1);
    if (n > lua_Integer(s->views.size()))
        return luaL_error(L, "level (%d) exceed max level %d", int(n), int(s->views.size()));
    while (n-- > 0 && s->views.size() > 1) s->views.pop_back();
    lua_settop(L, 1);
    lua_pushinteger(L, lua_Integer(s->views.size()));
    return 2;
}

// s:unpack(fmt, ...) reads at the cursor of the current view; slice.unpack(bytes, fmt, ...)
// reads a string from its start.
int SliceUnpack(lua_State* L) {
    const char* fmt = luaL_checkstring(L, 2);
    if (Slice* s = TestSlice(L, 1)) {
        Slice::View& v = s->Top();
        // UnpackFormat sees the view alone, so '@', '*' and the offsets in its errors count from
        // the view's start.
        size_t pos = v.pos - v.start;
        int n = UnpackFormat(L, s->data + v.start, v.end - v.start, &pos, fmt, 3);
        if (n < 0) return lua_error(L);
        // Reached only on success. An error leaves the cursor where it was before the call, even
        // if earlier letters had been read.
        s->Top().pos = s->Top().start + pos;
        return n;
    }
    size_t len = 0;
    const char* data = ToBytes(L, 1, &len);
    if (!data) return luaL_argerror(L, 1, lua_pushfstring(L, "string/buffer/slice expected, got %s", luaL_typename(L, 1)));
    // The position is local, so each call on plain bytes starts over. '@' in the format is how a
    // script learns where it stopped.
    size_t pos = 0;
    int n = UnpackFormat(L, data, len, &pos, fmt, 3);
    if (n < 0) return lua_error(L);
    return n;
}

// ---- pb.conv ----

// An integer argument of the conversions: a number (truncated), or integer text in any of the
// module's forms ("#", signs, 0x).
uint64_t ArgInteger(lua_State* L, int idx) {
    uint64_t v = 0;
    const char* why = nullptr;
    int t = lua_type(L, idx);
    if (t != LUA_TNUMBER && t != LUA_TSTRING)
        luaL_argerror(L, idx, lua_pushfstring(L, "number/string expected, got %s", luaL_typename(L, idx)));
    // The argument is tried as it stands first. Going through a Lua number at once could round
    // integer text above 2^53.
    if (ToInteger(L, idx, false, v, &why)) return v;
    if (t == LUA_TSTRING && lua_isnumber(L, idx)) {
        lua_pushnumber(L, lua_tonumber(L, idx));
        bool ok = ToInteger(L, -1, false, v, &why);
        lua_pop(L, 1);
        if (ok) return v;
    }
    // A reason given by ToInteger takes precedence over the general format error. luaL_argerror
    // doesn't return, so the return at the end is never reached.
    if (why && *why) luaL_argerror(L, idx, why);
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    char q[128];
    luaL_argerror(L, idx, lua_pushfstring(L, "integer format error: '%s'", Escape(s, n, q, sizeof q)));
    return 0;
}

// 64-bit results follow the int64 option, as the module's do.
int ConvInt32(lua_State* L) {  // the int32 value, sign-extended to 64 bits as it goes on the wire
    PushUInt64(L, uint64_t(int64_t(int32_t(uint32_t(ArgInteger(L, 1))))), Int64Mode(L));
    return 1;
}
int ConvDecodeInt32(lua_State* L) {
    // The inverse of ConvInt32: the upper 32 bits are dropped, so both 4294967295 and the
    // sign-extended form give -1.
    lua_pushnumber(L, double(int32_t(uint32_t(ArgInteger(L, 1)))));
    return 1;
}
// Keeps the low 32 bits. Encoding and decoding are the same operation for uint32, so both names in
// the module table lead here.
int ConvUInt32(lua_State* L) {
    lua_pushnumber(L, double(uint32_t(ArgInteger(L, 1))));
    return 1;
}
int ConvEncodeSInt32(lua_State* L) {
    // Zigzag puts small negative numbers among the small unsigned ones: 0, -1, 1, -2 become 0, 1,
    // 2, 3. A double holds any 32-bit result exactly.
    lua_pushnumber(L, double(ZigZag32(int32_t(uint32_t(ArgInteger(L, 1))))));
    return 1;
}
int ConvDecodeSInt32(lua_State* L) {
    lua_pushnumber(L, double(UnZigZag32(uint32_t(ArgInteger(L, 1)))));
    return 1;
}
int ConvEncodeSInt64(lua_State* L) {
    PushUInt64(L, ZigZag64(int64_t(ArgInteger(L, 1))), Int64Mode(L));
    return 1;
}
int ConvDecodeSInt64(lua_State* L) {
    PushInt64(L, UnZigZag64(ArgInteger(L, 1)), Int64Mode(L));
    return 1;
}
int ConvEncodeFloat(lua_State* L) {
    // Rounds to single precision first, then returns those 32 bits as an unsigned number: 1.0
    // gives 1065353216 (0x3F800000).
    float f = float(luaL_checknumber(L, 1));
    uint32_t w;
    std::memcpy(&w, &f, 4);
    lua_pushnumber(L, double(w));
    return 1;
}
int ConvDecodeFloat(lua_State* L) {
    uint32_t w = uint32_t(ArgInteger(L, 1));
    float f;
    std::memcpy(&f, &w, 4);
    lua_pushnumber(L, f);
    return 1;
}
int ConvEncodeDouble(lua_State* L) {
    double d = luaL_checknumber(L, 1);
    uint64_t w;
    std::memcpy(&w, &d, 8);
    // A bit pattern can need all 64 bits, more than a Lua number holds exactly, so it goes out by
    // way of the int64 option.
    PushUInt64(L, w, Int64Mode(L));
    return 1;
}
int ConvDecodeDouble(lua_State* L) {
    uint64_t w = ArgInteger(L, 1);
    double d;
    std::memcpy(&d, &w, 8);
    lua_pushnumber(L, d);
    return 1;
}

// ---- pb.io ----

int IoFail(lua_State* L, const char* what, const char* path) {
    // The usual Lua failure pair, nil and a message. The message takes its reason from errno and
    // leaves the path out when there is none.
    lua_pushnil(L);
    lua_pushfstring(L, "%s%s%s: %s", what, path ? " " : "", path ? path : "", std::strerror(errno));
    return 2;
}

int IoRead(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    // Without a path it reads standard input to its end, and that stream is not closed below.
    // Binary mode keeps line ends as they are.
    FILE* f = path ? std::fopen(path, "rb") : stdin;
    if (!f) return IoFail(L, "cannot open", path);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char chunk[LUAL_BUFFERSIZE];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) luaL_addlstring(&b, chunk, n);
    // fread returns 0 at the end of the file as well as on an error; ferror tells the two apart.
    bool failed = std::ferror(f) != 0;
    if (path) std::fclose(f);
    if (failed) return IoFail(L, "cannot read", path);
    luaL_pushresult(&b);
    return 1;
}

int WriteArgs(lua_State* L, FILE* f, int from) {
    int top = lua_gettop(L);
    for (int i = from; i <= top; ++i) {
        size_t n = 0;
        const char* s = ToBytes(L, i, &n);
        if (!s) {
            // ToBytes refuses numbers, but they are accepted here and written as Lua's text for
            // them. Other types raise an error.
            if (lua_type(L, i) != LUA_TNUMBER) luaL_argerror(L, i, "bytes expected");
            s = lua_tolstring(L, i, &n);
        }
        // A short write ends the loop, so the arguments before it may already be in the stream.
        if (std::fwrite(s, 1, n, f) != n) return 0;
    }
    return 1;
}

int IoWrite(lua_State* L) {
    // Flushed here so that a failure to deliver buffered output is reported by this call.
    if (!WriteArgs(L, stdout, 1) || std::fflush(stdout) != 0) return IoFail(L, "cannot write", nullptr);
    lua_pushboolean(L, 1);
    return 1;
}

int IoDump(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // Creates the file or empties an existing one, before the arguments are looked at.
    FILE* f = std::fopen(path, "wb");
    if (!f) return IoFail(L, "cannot open", path);
    bool ok = WriteArgs(L, f, 2) != 0;
    // fclose stands first in the condition so that it runs even after a failed write. It also
    // flushes, so its result belongs to the outcome.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return IoFail(L, "cannot write", path);
    lua_pushboolean(L, 1);
    return 1;
}

// Creates a module table from functions (each with the VM context as upvalue) and stores it
// in package.loaded under name.
void NewModule(lua_State* L, int vmIdx, const char* name, const luaL_Reg* fns, lua_CFunction call) {
    lua_newtable(L);
    for (const luaL_Reg* r = fns; r->name; ++r) {
        // vmIdx must be an absolute index, because the table and the closures are pushed above it.
        lua_pushvalue(L, vmIdx);
        lua_pushcclosure(L, r->func, 1);
        lua_setfield(L, -2, r->name);
    }
    // The metatable with __call is what lets a script write buffer(...) for buffer.new(...).
    if (call) {
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, call);
        lua_setfield(L, -2, "__call");
        lua_setmetatable(L, -2);
    }
    // require looks in this table first, so the module is found by name without any file.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

void NewMeta(lua_State* L, const char* name, const luaL_Reg* methods, lua_CFunction gc, lua_CFunction len, lua_CFunction tostr) {
    luaL_newmetatable(L, name);
    // The methods get a table of their own for __index. With the metatable in that role, scripts
    // could reach __gc through an object and run the destructor by hand.
    lua_newtable(L);
    for (const luaL_Reg* r = methods; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, len);
    lua_setfield(L, -2, "__len");
    lua_pushcfunction(L, tostr);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

}  // namespace

// Needs a pb module whose "encode" is already set and has the VM context as its first upvalue. The
// metatables are made before the modules because the constructors look them up by name.
void OpenLowLevel(lua_State* L, int pbModule) {
    static const luaL_Reg kBufferMethods[] = {
        {"reset", BufferReset}, {"delete", BufferDelete}, {"result", BufferResult},
        {"tohex", BufferToHex}, {"pack", BufferPack},     {nullptr, nullptr},
    };
    static const luaL_Reg kSliceMethods[] = {
        {"reset", SliceReset}, {"delete", SliceDelete}, {"result", SliceResult}, {"tohex", SliceToHex},
        {"level", SliceLevel}, {"enter", SliceEnter},   {"leave", SliceLeave},   {"unpack", SliceUnpack},
        {nullptr, nullptr},
    };
    NewMeta(L, kBufferMeta, kBufferMethods, BufferGc, BufferLen, BufferToString);
    NewMeta(L, kSliceMeta, kSliceMethods, SliceGc, SliceLen, SliceToString);
    lua_pushcfunction(L, BufferNew);
    // Makes the constructor available from C++ through the registry, independent of what scripts
    // do to the module table.
    lua_setfield(L, LUA_REGISTRYINDEX, "pb.buffer.new");

    lua_getfield(L, pbModule, "encode");  // its upvalue: the VM context
    lua_getupvalue(L, -1, 1);
    // Taken as an absolute index, so it stays right while NewModule pushes its own values.
    int vmIdx = lua_gettop(L);

    static const luaL_Reg kBuffer[] = {
        {"new", BufferNew},       {"reset", BufferReset}, {"delete", BufferDelete}, {"result", BufferResult},
        {"tohex", BufferToHex},   {"pack", BufferPack},   {"len", BufferLen},       {nullptr, nullptr},
    };
    static const luaL_Reg kSlice[] = {
        {"new", SliceNew},       {"reset", SliceReset},   {"delete", SliceDelete}, {"result", SliceResult},
        {"tohex", SliceToHex},   {"level", SliceLevel},   {"enter", SliceEnter},   {"leave", SliceLeave},
        {"unpack", SliceUnpack}, {"len", SliceLen},       {nullptr, nullptr},
    };
    static const luaL_Reg kConv[] = {
        {"encode_int32", ConvInt32},          {"decode_int32", ConvDecodeInt32},
        {"encode_uint32", ConvUInt32},        {"decode_uint32", ConvUInt32},
        {"encode_sint32", ConvEncodeSInt32},  {"decode_sint32", ConvDecodeSInt32},
        {"encode_sint64", ConvEncodeSInt64},  {"decode_sint64", ConvDecodeSInt64},
        {"encode_float", ConvEncodeFloat},    {"decode_float", ConvDecodeFloat},
        {"encode_double", ConvEncodeDouble},  {"decode_double", ConvDecodeDouble},
        {nullptr, nullptr},
    };
    static const luaL_Reg kIo[] = {{"read", IoRead}, {"write", IoWrite}, {"dump", IoDump}, {nullptr, nullptr}};
    NewModule(L, vmIdx, "pb.buffer", kBuffer, BufferCall);
    NewModule(L, vmIdx, "pb.slice", kSlice, SliceCall);
    NewModule(L, vmIdx, "pb.conv", kConv, nullptr);
    NewModule(L, vmIdx, "pb.io", kIo, nullptr);
}

}  // namespace kestrel::pb
