// The pb codec: Lua tables to wire bytes and back, walking the layouts the type store
// precomputed. The hot paths allocate nothing of their own: keys come from the interned key
// table, output goes to one reused buffer, decoded tables are created with their sizes known.
// Errors are Lua errors raised where they are found; no frame on these paths owns anything
// that needs a destructor, so unwinding leaves nothing behind.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "lua/pb/PbModule.h"

namespace kestrel::pb {

namespace {

// The outermost message is at depth 0, so depth 100 still passes and 101 raises. Encoding needs
// the bound because a Lua table can contain itself; decoding needs it because nested input would
// otherwise use up the C stack.
constexpr int kMaxDepth = 100;

// Formats into a local buffer first, then lets Lua copy the text, so arguments that point into Lua
// strings are read before the stack unwinds. Text beyond 511 characters is cut.
[[noreturn]] void Raise(lua_State* L, State& st, const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // lua_error jumps past the decrement at the end of EncodeTable or DecodeBytes, so the count is
    // balanced here. The test keeps it from going below zero when neither of them is active.
    if (st.running > 0) --st.running;
    lua_pushstring(L, msg);
    lua_error(L);
    __builtin_unreachable();
}

// Drops one leading dot for messages: ".a.B" gives "a.B". The result points into t->name and lives
// no longer than that string.
const char* Bare(const Type* t) { return t->name.c_str() + (t->name[0] == '.' ? 1 : 0); }

// The name the running C function was called by ("encode", "pack", ...).
const char* CalledName(lua_State* L) {
    lua_Debug ar;
    // Level 0 is the running C function itself. Lua derives the name from the calling code, so a
    // call made through pcall has none and is reported as "?".
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
    return "?";
}

// The array is indexed by wire type number, so its order must stay 0 to 5. A three-bit wire type
// can also be 6 or 7, which have no name here.
const char* WireName(uint32_t wire) {
    static const char* const kNames[] = {"varint", "64bit", "bytes", "gstart", "gend", "32bit"};
    return wire < 6 ? kNames[wire] : "<unknown>";
}

}  // namespace

// Copies n bytes into out as printable text, cutting it with "..." when space runs out, and
// returns out so that the call can sit inside a format argument list. With cap 128 the loop stops
// once o reaches 120. An escape begun at 119 adds at most four characters, so o is at most 123,
// and "..." plus the terminator end at index 126.
const char* Escape(const char* s, size_t n, char* out, size_t cap) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (o + 8 >= cap) {  // room for one more escape and "..."
            std::memcpy(out + o, "...", 3);
            o += 3;
            break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c == '\'') {
            out[o++] = '\\';
            out[o++] = char(c);
        } else if (c == '\n') {
            out[o++] = '\\';
            out[o++] = 'n';
        } else if (c == '\r') {
            out[o++] = '\\';
            out[o++] = 'r';
        } else if (c == '\t') {
            out[o++] = '\\';
            out[o++] = 't';
        } else if (c < 0x20 || c >= 0x7f) {  // Lua's decimal escape
            // Covers control bytes and everything from 0x7f up, so UTF-8 text appears byte by
            // byte: 0xE4 becomes \228.
            o += size_t(std::snprintf(out + o, cap - o, "\\%u", unsigned(c)));
        } else {
            out[o++] = char(c);
        }
    }
    out[o] = 0;
    return out;
}

// Raises in the wording of Lua's own argument errors, with detail placed after the closing
// parenthesis. It leaves State::running alone, so a caller that has counted itself must decrement
// first, as EncFail, DecFail and EncodeTable do.
void ArgError(lua_State* L, int arg, const char* text, const char* detail) {
    lua_pushfstring(L, "bad argument #%d to '%s' (%s)%s", arg, CalledName(L), text, detail ? detail : "");
    lua_error(L);
    __builtin_unreachable();
}

namespace {

// ---- encoding ----

struct Enc {
    lua_State* L;
    Vm* vm;
    State* st;
    // Stack index of the interned key table. Field::key is a position in it, so pushing a field
    // name is an integer lookup and needs no string to be built.
    int keys;
    // Output is appended at out->len; what the buffer already holds is left in place.
    Buf* out;
    // Not constant: EncMessage moves it from field to field when packing.
    int arg;      // the argument errors name
    bool strict;  // the strict_values option
};

// The module's wording, then the message type the field belongs to.
[[noreturn]] void EncFail(Enc& e, const Type* t, const char* fmt, ...) {
    char text[400];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The %.150s limit keeps a long type name from filling the detail buffer, which also has to
    // hold the words around it.
    char detail[200];
    std::snprintf(detail, sizeof detail, " in message %.150s", t->name.c_str());
    if (e.st->running > 0) --e.st->running;
    ArgError(e.L, e.arg, text, detail);
}
// "<what> expected for field 'name', got <type>"
[[noreturn]] void Expected(Enc& e, const Type* t, const Field& f, const char* what, int idx) {
    // luaL_typename looks at the stack, so idx must still hold the offending value here.
    EncFail(e, t, "%s expected for field '%s', got %s", what, f.name.c_str(), luaL_typename(e.L, idx));
}
[[noreturn]] void FieldError(Enc& e, const Type* t, const Field& f, const char* what) {
    EncFail(e, t, "%s for field '%s'", what, f.name.c_str());
}

// Must come before every raw write at data + len. Growing may move the buffer, which is why
// unfinished positions are kept as offsets, as in BeginLength, and not as pointers.
inline void Room(Enc& e, size_t n) {
    if (!e.out->Reserve(n)) Raise(e.L, *e.st, "pb: out of memory while encoding");
}
inline void PutBytes(Enc& e, const void* p, size_t n) {
    Room(e, n);
    std::memcpy(e.out->data + e.out->len, p, n);
    e.out->len += n;
}
inline void PutTag(Enc& e, const uint8_t* tag, uint8_t len) {
    // Reserves a fixed 16 bytes whatever len is, so a stored tag must not be longer than that. A
    // protobuf tag is a varint of at most 5 bytes.
    Room(e, 16);
    std::memcpy(e.out->data + e.out->len, tag, len);
    e.out->len += len;
}
inline void PutVar(Enc& e, uint64_t v) {
    // A 64-bit value at 7 bits per byte takes at most 10 bytes.
    Room(e, 10);
    // PutVarint returns the position after its last byte, from which the new length is computed.
    e.out->len = size_t(PutVarint(e.out->data + e.out->len, v) - e.out->data);
}
// Length prefix: one byte is reserved before the value; longer lengths move the value up.
inline size_t BeginLength(Enc& e) {
    Room(e, 1);
    // Returns the offset of the reserved byte, to be handed to EndLength once the value is
    // written.
    return e.out->len++;
}
// Fills in the length reserved at offset at. For a 5-byte value the single byte is enough. For 200
// bytes the varint needs 2, so the value moves up by one, the prefix is written over the gap and
// len grows by one. Nested lengths must be closed innermost first: the outer offset lies before
// the moved bytes and stays right, and the outer length then counts the extra byte.
void EndLength(Enc& e, size_t at) {
    size_t n = e.out->len - at - 1;
    if (n < 0x80) {
        e.out->data[at] = char(n);
        return;
    }
    int extra = VarintSize(n) - 1;
    // Space must be secured before the memmove, which writes beyond the present len.
    Room(e, size_t(extra));
    std::memmove(e.out->data + at + 1 + extra, e.out->data + at + 1, n);
    PutVarint(e.out->data + at, n);
    e.out->len += size_t(extra);
}

}  // namespace

// Reads an optional '#', signs, an optional 0x and then digits up to the very end of the text;
// spaces, points and exponents make it fail. The result is 64 raw bits, so "#-1" gives all ones
// for signed and unsigned alike when not strict. On failure out is not touched.
bool ParseIntegerText(const char* s, size_t n, bool bUnsigned, uint64_t& out, bool strict) {
    size_t i = 0;
    if (i < n && s[i] == '#') ++i;
    bool neg = false;
    int signs = 0;
    while (i < n && (s[i] == '-' || s[i] == '+')) {  // "---1" is -1, as the module reads it
        if (s[i++] == '-') neg = !neg;
        ++signs;
    }
    // Strict text may carry one sign at most, and no minus for an unsigned field.
    if (strict && (signs > 1 || (neg && bUnsigned))) return false;
    int base = 10;
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty text and text that ends after '#', a sign or "0x".
    if (i >= n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
        else return false;
        // Tests for overflow before multiplying. In base 10, with v at 1844674407370955161, a next
        // digit of 5 gives exactly 2^64-1 and passes; a 6 is refused.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    if (neg) {
        // The magnitude may be 2^63 itself, so that "-9223372036854775808" is accepted.
        if (strict && v > (uint64_t(1) << 63)) return false;
        // Unsigned subtraction yields the two's complement bits without signed overflow: 1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        v = uint64_t(0) - v;
    } else if (strict && !bUnsigned && base == 10 && v > uint64_t(INT64_MAX)) {
        return false;
    }
    out = v;
    return true;
}

// Converts the number or string at idx to 64 raw bits. On failure *why tells three cases apart: a
// message to show, nullptr for text that could not be read, and "" for a value of another type.
// IntegerOf relies on that distinction to choose its error.
bool ToInteger(lua_State* L, int idx, bool bUnsigned, uint64_t& out, const char** why, bool strict) {
    int t = lua_type(L, idx);
    if (t == LUA_TNUMBER) {
        double d = lua_tonumber(L, idx);
        if (strict) {
            // NaN is refused here as it is unequal to itself. Infinities pass this test and fail
            // the range test below, which is written as a negated comparison so that a non-strict
            // NaN fails it too.
            if (std::floor(d) != d) {
                *why = "number has no integer representation";
                return false;
            }
            if (bUnsigned && d < 0) {
                *why = "negative number";
                return false;
            }
        }
        // the bits of a value in [-2^63, 2^64), truncated toward zero
        if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0)) {
            *why = "number has no integer representation";
            return false;
        }
        if (strict && !bUnsigned && d >= 9223372036854775808.0) {
            *why = "number out of range";
            return false;
        }
        // Converting a double outside the target type's range is undefined in C++, hence two
        // routes: negatives go through int64 (-1.5 becomes -1, then all ones), and values from
        // 2^63 up go straight to uint64.
        out = d < 9223372036854775808.0 ? uint64_t(int64_t(d)) : uint64_t(d);
        return true;
    }
    if (t == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        if (ParseIntegerText(s, n, bUnsigned, out, strict)) return true;
        *why = nullptr;  // the caller names the text
        return false;
    }
    *why = "";
    return false;
}

namespace {

void EncMessage(Enc& e, const Type* t, int idx, int depth, int packArg);

// Runs an encode hook on the value at idx; the value it returns (unless nil) replaces it.
void EncodeHook(Enc& e, const Type* t, int idx) {
    // idx must be an absolute stack index, because the function pushed here would shift a relative
    // one.
    lua_rawgeti(e.L, LUA_REGISTRYINDEX, t->encodeHookRef);
    // If the registry slot no longer holds a function, the value is encoded as it is.
    if (!lua_isfunction(e.L, -1)) {
        lua_pop(e.L, 1);
        return;
    }
    lua_pushvalue(e.L, idx);
    // The protected call brings an error in the hook back here, so that Raise can settle the
    // running count before passing it on. An error value that is not text gets the fixed message.
    if (lua_pcall(e.L, 1, 1, 0) != 0) Raise(e.L, *e.st, "%s", lua_tostring(e.L, -1) ? lua_tostring(e.L, -1) : "pb: error in encode hook");
    // The result takes over the same stack slot, so the caller goes on with idx unchanged. The
    // table the value came from is not written to.
    if (lua_isnil(e.L, -1)) lua_pop(e.L, 1);
    else lua_replace(e.L, idx);
}

// An integer of a field, by the module's rules: a number (truncated toward zero; wider values
// keep their low bits), text that Lua reads as a number, or integer text. Strict: an integral
// number in the kind's range, text without extra signs.
uint64_t IntegerOf(Enc& e, const Type* t, const Field& f, int idx, bool bUnsigned, bool b32) {
    lua_State* L = e.L;
    int ty = lua_type(L, idx);
    uint64_t v = 0;
    const char* why = nullptr;
    // Text is tried as an integer before Lua's number conversion, because a double cannot hold all
    // integers above 2^53: "9007199254740993" would lose its last digit.
    if (ty == LUA_TSTRING && !e.strict) {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        if (!ParseIntegerText(s, n, bUnsigned, v) && lua_isnumber(L, idx)) {
            // Reached for text such as "1e3" or "1.5", giving 1000 and 1. The number is pushed to
            // a slot of its own because ToInteger chooses by type and would parse the string
            // again.
            lua_pushnumber(L, lua_tonumber(L, idx));
            bool ok = ToInteger(L, -1, bUnsigned, v, &why);
            lua_pop(L, 1);
            if (!ok) FieldError(e, t, f, why);
        } else if (!ParseIntegerText(s, n, bUnsigned, v)) {
            // The 32-bit kinds report unreadable text as a wrong type, the 64-bit kinds quote it
            // in a format error.
            if (b32) Expected(e, t, f, "number/'#number'", idx);
            char q[128];
            EncFail(e, t, "integer format error: '%s' for field '%s'", Escape(s, n, q, sizeof q), f.name.c_str());
        }
        // No range check for lenient text: EncValue later keeps the low 32 bits for the 32-bit
        // kinds.
        return v;
    }
    if (ty != LUA_TNUMBER && ty != LUA_TSTRING) Expected(e, t, f, "number/'#number'", idx);
    // A string gets this far only in strict mode. Other types were refused above, so a failure
    // without a message means unreadable text.
    if (!ToInteger(L, idx, bUnsigned, v, &why, e.strict)) {
        if (why && *why) FieldError(e, t, f, why);
        if (b32) Expected(e, t, f, "number/'#number'", idx);
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        char q[128];
        EncFail(e, t, "integer format error: '%s' for field '%s'", Escape(s, n, q, sizeof q), f.name.c_str());
    }
    // A negative value for an unsigned field was already refused by ToInteger, so one upper bound
    // is enough there.
    if (b32 && e.strict && (bUnsigned ? v > 0xffffffffu : (int64_t(v) < INT32_MIN || int64_t(v) > INT32_MAX)))
        FieldError(e, t, f, "number out of range");
    return v;
}

// The bits of an enum value: a name of the enum, or an integer (text too) of up to 64 bits.
uint64_t EnumNumber(Enc& e, const Type* t, const Field& f, int idx) {
    int ty = lua_type(e.L, idx);
    if (ty == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(e.L, idx, &n);
        const Type* et = f.type;
        // Names can be looked up only once the enum is defined; before that, only numbers and
        // numeric text work.
        if (et && et->bDefined) {
            // The addresses compare correctly only while the key table keeps the name strings
            // alive. The number is sign-extended to 64 bits, so a value of -1 becomes a 10-byte
            // varint.
            for (const EnumValue& v : et->layout->values)
                if (v.keyAddr == s) return uint64_t(int64_t(v.number));  // interned: the same text is the same string
        }
        uint64_t num;
        // Strict mode holds the number to the int32 range; otherwise all 64 bits are passed on.
        if (ParseIntegerText(s, n, false, num, e.strict) && (!e.strict || (int64_t(num) >= INT32_MIN && int64_t(num) <= INT32_MAX)))
            return num;
        // Takes text that is a number to Lua but not plain integer text, such as "1e2".
        if (lua_isnumber(e.L, idx) && !e.strict) return IntegerOf(e, t, f, idx, false, false);
        char q[128];
        EncFail(e, t, "can not encode unknown enum '%s' at field '%s'", Escape(s, n, q, sizeof q), f.name.c_str());
    }
    if (ty != LUA_TNUMBER) EncFail(e, t, "number/string expected at enum field '%s', got %s", f.name.c_str(), luaL_typename(e.L, idx));
    // The 32-bit flag has an effect on a number only in strict mode, where it turns on the range
    // check.
    return IntegerOf(e, t, f, idx, false, true);
}

// Writes the value at idx without its tag; returns false (writing nothing) when the value is
// the zero of an implicit-presence field and zeros are not encoded.
bool EncValue(Enc& e, const Type* t, const Field& f, int idx, bool skipZero, int depth) {
    lua_State* L = e.L;
    switch (f.kind) {
        case kString:
        case kBytes: {
            if (lua_type(L, idx) != LUA_TSTRING) Expected(e, t, f, "string", idx);
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            // skipZero comes from EncMessage for singular fields; array elements and map entries
            // pass false, so their zeros are written.
            if (skipZero && n == 0) return false;
            // The size is known beforehand, so one reservation covers the bytes and the longest
            // possible length varint, and nothing has to be moved afterwards as in EndLength.
            Room(e, n + 10);
            char* p = PutVarint(e.out->data + e.out->len, n);
            std::memcpy(p, s, n);
            e.out->len = size_t(p - e.out->data) + n;
            return true;
        }
        case kMessage: {
            if (!f.type || !f.type->bDefined) {
                // Returning false makes EncTagged take back the tag it has written.
                if (f.type && f.type->bCleared) return false;  // a type removed by pb.clear: the field is left out
                // a type not loaded yet: an empty message, as the module writes it
                if (!lua_istable(L, idx)) EncFail(e, t, "table expected at field '%s', got %s", f.name.c_str(), luaL_typename(L, idx));
                // The single zero byte is the length of an empty message.
                Room(e, 1);
                e.out->data[e.out->len++] = 0;
                return true;
            }
            // The hook runs before the type check, so it may turn some other value into the table
            // to encode.
            if (e.vm->opt.bEncodeHooks && f.type->encodeHookRef >= 0) EncodeHook(e, f.type, idx);
            if (!lua_istable(L, idx)) EncFail(e, t, "table expected at field '%s', got %s", f.name.c_str(), luaL_typename(L, idx));
            size_t at = BeginLength(e);
            // packArg is 0 for nested messages, so an error inside one still names the argument of
            // the outer field.
            EncMessage(e, f.type, idx, depth + 1, 0);
            EndLength(e, at);
            return true;
        }
        // FieldError and EncFail do not return, which is why these two cases need no break.
        case kGroup: FieldError(e, t, f, "groups are not supported");
        case kNone: EncFail(e, t, "unknown type <unknown> for field '%s'", f.name.c_str());
        case kBool: {
            // any value, by Lua's truth (0 and "" are true); strict: booleans only
            if (e.strict && lua_type(L, idx) != LUA_TBOOLEAN) Expected(e, t, f, "boolean", idx);
            bool b = lua_toboolean(L, idx) != 0;
            if (skipZero && !b) return false;
            Room(e, 1);
            e.out->data[e.out->len++] = char(b);
            return true;
        }
        case kDouble:
        case kFloat: {
            int ty = lua_type(L, idx);
            if (ty != LUA_TNUMBER && (ty != LUA_TSTRING || e.strict || !lua_isnumber(L, idx))) Expected(e, t, f, "number", idx);
            double d = lua_tonumber(L, idx);
            // Negative zero has different bits from the default, so it is written and its sign
            // survives.
            if (skipZero && d == 0 && !std::signbit(d)) return false;
            Room(e, 8);
            if (f.kind == kDouble) {
                // The host's bytes are copied as they are, which matches the wire format on a
                // little-endian machine.
                std::memcpy(e.out->data + e.out->len, &d, 8);
                e.out->len += 8;
            } else {
                float fl = float(d);
                std::memcpy(e.out->data + e.out->len, &fl, 4);
                e.out->len += 4;
            }
            return true;
        }
        case kEnum: {
            // The hook runs before the name lookup, so it may return either a name or a number.
            if (e.vm->opt.bEncodeHooks && f.type && f.type->encodeHookRef >= 0) EncodeHook(e, f.type, idx);
            uint64_t n = EnumNumber(e, t, f, idx);
            if (skipZero && n == 0) return false;
            PutVar(e, n);
            return true;
        }
        default: break;
    }
    uint64_t v;
    // fast path: a plain number in range
    if (lua_type(L, idx) == LUA_TNUMBER) {
        double d = lua_tonumber(L, idx);
        bool bUnsigned = f.kind == kUInt32 || f.kind == kUInt64 || f.kind == kFixed32 || f.kind == kFixed64;
        bool b32 = f.kind == kInt32 || f.kind == kUInt32 || f.kind == kSInt32 || f.kind == kFixed32 || f.kind == kSFixed32;
        // The 32-bit bounds apply to the 64-bit kinds as well; a larger value just takes the
        // slower route through IntegerOf. NaN fails these comparisons. The bounds must be tested
        // first, since they make the int64 conversion that follows well defined, and converting
        // back and comparing shows that there is no fraction.
        if (d >= -2147483648.0 && d <= (bUnsigned ? 4294967295.0 : 2147483647.0) && (!bUnsigned || d >= 0) &&
            double(int64_t(d)) == d)
            v = uint64_t(int64_t(d));
        else
            v = IntegerOf(e, t, f, idx, bUnsigned, b32);
    } else {
        bool bUnsigned = f.kind == kUInt32 || f.kind == kUInt64 || f.kind == kFixed32 || f.kind == kFixed64;
        bool b32 = f.kind == kInt32 || f.kind == kUInt32 || f.kind == kSInt32 || f.kind == kFixed32 || f.kind == kSFixed32;
        v = IntegerOf(e, t, f, idx, bUnsigned, b32);
    }
    if (skipZero && v == 0) return false;
    // v holds 64 raw bits, and each case cuts it to its own width. Without strict_values,
    // 4294967297 in an int32 field is therefore written as 1.
    switch (f.kind) {
        // Sign extension is what the protobuf format asks for: an int32 of -1 takes 10 bytes, just
        // as an int64 does.
        case kInt32: PutVar(e, uint64_t(int64_t(int32_t(v)))); break;
        case kUInt32: PutVar(e, uint32_t(v)); break;
        case kInt64:
        case kUInt64: PutVar(e, v); break;
        // ZigZag maps small negatives to small varints: 0, -1, 1, -2 become 0, 1, 2, 3.
        case kSInt32: PutVar(e, ZigZag32(int32_t(v))); break;
        case kSInt64: PutVar(e, ZigZag64(int64_t(v))); break;
        case kFixed32:
        case kSFixed32: {
            uint32_t w = uint32_t(v);
            PutBytes(e, &w, 4);
            break;
        }
        // Signed values are already in two's complement form in v, so both kinds copy the same 8
        // bytes.
        default: PutBytes(e, &v, 8); break;  // fixed64, sfixed64
    }
    return true;
}

// One field with its tag (skipped when it is an implicit-presence zero).
void EncTagged(Enc& e, const Type* t, const Field& f, int idx, bool skipZero, int depth) {
    // The tag is written before it is known whether the value will be. Setting len back to mark
    // drops it, which spares a separate test for zero beforehand.
    size_t mark = e.out->len;
    PutTag(e, f.tag, f.tagLen);
    if (!EncValue(e, t, f, idx, skipZero, depth)) e.out->len = mark;
}

void EncMap(Enc& e, const Type* t, const Field& f, int idx, int depth) {
    lua_State* L = e.L;
    if (!lua_istable(L, idx)) EncFail(e, t, "table expected at field '%s', got %s", f.name.c_str(), luaL_typename(L, idx));
    const Type* entry = f.type;
    // By protobuf convention a map entry is a message with the key as field 1 and the value as
    // field 2.
    const Field* kf = entry->FieldByNumber(1);
    const Field* vf = entry->FieldByNumber(2);
    if (!kf || !vf) FieldError(e, t, f, "map entry type without key and value");
    lua_pushnil(L);
    // Entries come out in Lua's traversal order, which is unspecified, so equal maps may give
    // different bytes.
    while (lua_next(L, idx)) {
        int top = lua_gettop(L);
        lua_pushvalue(L, top - 1);  // a copy: converting the key in place would confuse lua_next
        // One tag and length for each entry, since entries are length-delimited messages.
        PutTag(e, f.packedTag, f.packedTagLen);
        size_t at = BeginLength(e);
        // The key copy is at top + 1 and the value at top. Both are written even when zero.
        EncTagged(e, entry, *kf, top + 1, false, depth);
        EncTagged(e, entry, *vf, top, false, depth);
        EndLength(e, at);
        // Drops the value and the key copy but leaves the original key, which lua_next needs to
        // find the next entry.
        lua_settop(L, top - 1);
    }
}

void EncRepeated(Enc& e, const Type* t, const Field& f, int idx, int depth) {
    lua_State* L = e.L;
    if (!lua_istable(L, idx)) EncFail(e, t, "table expected at field '%s', got %s", f.name.c_str(), luaL_typename(L, idx));
    // The raw length, without metamethods; elements are then fetched from 1 to n.
    int n = int(lua_objlen(L, idx));
    // an empty packed array keeps its tag and length 0, as the module writes it, except where
    // proto3 leaves default values out (an empty array is one)
    if (n == 0 && (!f.bPacked || (t->bProto3 && !e.vm->opt.bEncodeDefaults))) return;
    if (f.bPacked) {
        PutTag(e, f.packedTag, f.packedTagLen);
        size_t at = BeginLength(e);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            // Zeros must be kept: dropping one from {0, 5} would shift the 5 to the first
            // position.
            EncValue(e, t, f, lua_gettop(L), false, depth);
            lua_pop(L, 1);
        }
        EndLength(e, at);
        return;
    }
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        // Not packed, so the tag is repeated before each element.
        EncTagged(e, t, f, lua_gettop(L), false, depth);
        lua_pop(L, 1);
    }
}

void EncMessage(Enc& e, const Type* t, int idx, int depth, int packArg = 0) {
    lua_State* L = e.L;
    if (depth > kMaxDepth) Raise(L, *e.st, "pb: table nesting too deep (a cycle?) in %s", Bare(t));
    // Lua guarantees a C function only a limited number of stack slots and each nesting level
    // holds on to some, so every level asks for its own.
    if (!lua_checkstack(L, 8)) Raise(L, *e.st, "pb: Lua stack overflow while encoding %s", Bare(t));
    const Layout* l = t->layout.get();
    bool skipZeros = !e.vm->opt.bEncodeDefaults;
    // The layout drives the loop, not the table: output follows layout order, and keys the type
    // does not know are ignored without an error.
    for (const Field& f : l->fields) {
        lua_rawgeti(L, e.keys, f.key);
        // A raw read does not consult metatables, so defaults visible only through the __index set
        // for decoded tables are not encoded.
        lua_rawget(L, idx);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        // With packArg 2, the third field in the layout is reported as argument 4. Fields that are
        // nil leave e.arg as it was.
        if (packArg) e.arg = packArg + int(&f - l->fields.data());  // pb.pack: the field's own argument
        int v = lua_gettop(L);
        if (f.label == 3) {
            if (f.bMap) EncMap(e, t, f, v, depth);
            else EncRepeated(e, t, f, v, depth);
        } else {
            EncTagged(e, t, f, v, skipZeros && f.bImplicit, depth);
        }
        // Restores the stack for the next field, whatever the branches above left on it.
        lua_settop(L, v - 1);
    }
}

// ---- decoding ----

struct Dec {
    lua_State* L;
    Vm* vm;
    State* st;
    int keys;
    // Start of the whole input. Nested messages are read with their own p and end, but error
    // offsets are counted from here.
    const uint8_t* base;
    // As DecMessage uses it: 0 fills defaults for proto3 types, 1 for none, 2 for all types, and 3
    // supplies them through a metatable.
    int defaults;  // the defaults mode in effect
    bool topHook;  // run the outermost type's hook (pb.unpack does not)
    // message types being filled with defaults (decode_default_message), to end recursive types
    const Type* filling[32];
    // The number of entries of filling in use; the array works as a stack.
    int nFilling;
};

// The module's wording, then the message type that was being read.
[[noreturn]] void DecFail(Dec& d, const Type* t, const char* fmt, ...) {
    char text[400];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char detail[200];
    std::snprintf(detail, sizeof detail, " in message %.150s", t->name.c_str());
    if (d.st->running > 0) --d.st->running;
    // The data is argument 2 in these errors, so unlike in Enc the number is fixed.
    ArgError(d.L, 2, text, detail);
}
// 1-based offsets into the data given to pb.decode, as the module counts them.
inline int Off(const Dec& d, const uint8_t* at) { return int(at - d.base) + 1; }

const char* KindText(const Field& f) { return f.kind == kNone ? "<unknown>" : KindName(f.kind); }
const char* NaturalWireText(const Field& f) { return f.kind == kNone ? "<unknown>" : WireName(NaturalWire(f.kind)); }

[[noreturn]] void Mismatch(Dec& d, const Type* t, const Field& f, const uint8_t* value, uint32_t wire) {
    // Wire types 6 and 7 do not exist, so they are reported as an unknown type and not as a
    // mismatch between two known ones. Otherwise a map is described as a message in bytes, which
    // is how its entries travel.
    if (wire > 5) DecFail(d, t, "unknown type %s (%d) at offset %d, field '%s'", KindText(f), int(f.kind), Off(d, value), f.name.c_str());
    DecFail(d, t, "type mismatch for %sfield '%s' at offset %d, %s expected for type %s, got %s", f.label == 3 ? "repeated " : "",
            f.name.c_str(), Off(d, value), f.label == 3 && f.bMap ? "bytes" : NaturalWireText(f),
            f.label == 3 && f.bMap ? "message" : KindText(f), WireName(wire));
}

// into is the stack index of a table to fill, or 0 to create one and leave it on top. Null p and
// end stand for an empty message, which PushDefault uses to build a submessage made of defaults
// alone.
void DecMessage(Dec& d, const Type* t, const uint8_t* p, const uint8_t* end, int depth, int into, bool fillMessages);

inline void PushKey(Dec& d, int key) { lua_rawgeti(d.L, d.keys, key); }

void SetMeta(Dec& d, int ref) {
    lua_rawgeti(d.L, LUA_REGISTRYINDEX, ref);
    lua_setmetatable(d.L, -2);
}

// Runs the decode hook of t on the value on top of the stack; what it returns (unless nil)
// takes the value's place.
void DecodeHook(Dec& d, const Type* t) {
    lua_State* L = d.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, t->hookRef);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushvalue(L, -2);
    // Protected for the same reason as in EncodeHook: Raise has to settle the running count. On
    // success the stack holds the value and, above it, the hook's result.
    if (lua_pcall(L, 1, 1, 0) != 0) Raise(L, *d.st, "%s", lua_tostring(L, -1) ? lua_tostring(L, -1) : "pb: error in decode hook");
    if (lua_isnil(L, -1)) lua_pop(L, 1);
    else lua_replace(L, -2);
}

// An enum value: its name (enum_as_name, a number the enum names), else the number, which
// beyond 32 bits takes the int64 option's form (as the module gives it).
void PushEnum(Dec& d, const Type* et, uint64_t v) {
    int64_t n = int64_t(v);
    // The range reaches UINT32_MAX so that a negative value sent as 32 unsigned bits is still
    // found: 4294967295 is looked up as -1, just like the sign-extended 64-bit form.
    if (d.vm->opt.bEnumAsName && et && n >= INT32_MIN && n <= int64_t(UINT32_MAX)) {
        if (const EnumValue* ev = et->ValueByNumber(int32_t(uint32_t(v)))) {
            PushKey(d, ev->key);
            return;
        }
    }
    if (d.vm->opt.int64Mode == 0 || v <= UINT32_MAX) lua_pushnumber(d.L, double(n));
    else PushUInt64(d.L, v, d.vm->opt.int64Mode);
}

// Reads one value of field f (its tag already read, wire type checked) and pushes it.
void DecValue(Dec& d, const Type* t, const Field& f, const uint8_t*& p, const uint8_t* end, int depth) {
    lua_State* L = d.L;
    // p moves as the value is read, so error offsets use this copy.
    const uint8_t* start = p;
    uint64_t v;
    switch (f.kind) {
        case kDouble: {
            if (end - p < 8) DecFail(d, t, "invalid fixed64 value at offset %d, field '%s'", Off(d, start), f.name.c_str());
            double x;
            std::memcpy(&x, p, 8);
            p += 8;
            lua_pushnumber(L, x);
            return;
        }
        case kFloat: {
            if (end - p < 4) DecFail(d, t, "invalid fixed32 value at offset %d, field '%s'", Off(d, start), f.name.c_str());
            float x;
            std::memcpy(&x, p, 4);
            p += 4;
            // The float is widened to Lua's double, so 0.1 stored as a float reads back as about
            // 0.100000001.
            lua_pushnumber(L, x);
            return;
        }
        case kFixed32:
        case kSFixed32: {
            if (end - p < 4) DecFail(d, t, "invalid fixed32 value at offset %d, field '%s'", Off(d, start), f.name.c_str());
            uint32_t x = Load32(p);
            p += 4;
            // A double holds every 32-bit integer exactly, so no text form is needed here.
            lua_pushnumber(L, f.kind == kFixed32 ? double(x) : double(int32_t(x)));
            return;
        }
        case kFixed64:
        case kSFixed64: {
            if (end - p < 8) DecFail(d, t, "invalid fixed64 value at offset %d, field '%s'", Off(d, start), f.name.c_str());
            uint64_t x = Load64(p);
            p += 8;
            if (f.kind == kFixed64) PushUInt64(L, x, d.vm->opt.int64Mode);
            else PushInt64(L, int64_t(x), d.vm->opt.int64Mode);
            return;
        }
        case kString:
        case kBytes:
        case kMessage: {
            if (!GetVarint(p, end, v)) DecFail(d, t, "invalid bytes length: 0 (at offset %d), field '%s'", Off(d, start), f.name.c_str());
            // The length is compared with the bytes left before p moves, so a huge length cannot
            // carry the pointer out of the input.
            if (v > uint64_t(end - p))
                DecFail(d, t, "unfinished bytes (len %llu at offset %d), field '%s'", (unsigned long long)v, Off(d, p), f.name.c_str());
            if (f.kind != kMessage) {
                // Lua copies the bytes, embedded zeros included, so the string does not depend on
                // the input buffer.
                lua_pushlstring(L, reinterpret_cast<const char*>(p), size_t(v));
                p += v;
                return;
            }
            const uint8_t* sub = p;
            // p steps past the submessage first and then serves as its end, so nested reading
            // cannot run into the fields that follow. The outer position is right even if the
            // submessage's bytes are ignored.
            p += v;
            if (!f.type || !f.type->bDefined) {  // a type not loaded yet: {}, as the module gives it
                lua_newtable(L);
                return;
            }
            DecMessage(d, f.type, sub, p, depth + 1, 0, true);
            return;
        }
        default: break;
    }
    if (!GetVarint(p, end, v)) DecFail(d, t, "invalid varint value at offset %d, field '%s'", Off(d, start), f.name.c_str());
    switch (f.kind) {
        // Keeps the low 32 bits, so the 10-byte form of -1 comes back as -1.
        case kInt32: lua_pushnumber(L, double(int32_t(uint32_t(v)))); break;
        case kUInt32: lua_pushnumber(L, double(uint32_t(v))); break;
        case kSInt32: lua_pushnumber(L, double(UnZigZag32(uint32_t(v)))); break;
        case kInt64: PushInt64(L, int64_t(v), d.vm->opt.int64Mode); break;
        case kUInt64: PushUInt64(L, v, d.vm->opt.int64Mode); break;
        case kSInt64: PushInt64(L, UnZigZag64(v), d.vm->opt.int64Mode); break;
        case kBool: lua_pushboolean(L, v != 0); break;
        case kEnum:
            PushEnum(d, f.type, v);
            // The hook receives the name or number that PushEnum has just pushed.
            if (d.vm->opt.bHooks && f.type && f.type->hookRef >= 0) DecodeHook(d, f.type);
            break;
        default: DecFail(d, t, "field '%s' of an unsupported type", f.name.c_str());
    }
}

// Skips a field the type does not have (or whose type pb.clear removed). A group start whose
// end is not in the data is taken as the tag alone, and a stray group end as nothing, as the
// module reads them.
void SkipUnknown(Dec& d, const Type* t, const uint8_t*& p, const uint8_t* end, uint32_t wire, uint32_t num, const uint8_t* at) {
    if (wire == eGroupEnd) return;
    // Skipping works on a copy, so that after a failure p is still right behind the tag: a group
    // start without an end then continues from there, and the errors give the proper offset.
    const uint8_t* q = p;
    if (SkipValue(q, end, wire, num)) {
        p = q;
        return;
    }
    if (wire == eGroupStart) return;
    if (wire > 5) DecFail(d, t, "invalid wire type %u of unknown field %u at offset %d", wire, num, Off(d, at));
    DecFail(d, t, "invalid %s value of unknown field %u at offset %d", WireName(wire), num, Off(d, p));
}

// The value a field decodes to when it is absent (map entries, defaults).
void PushDefault(Dec& d, const Field& f, int depth) {
    lua_State* L = d.L;
    switch (f.kind) {
        case kBool: lua_pushboolean(L, f.defaultBool); break;
        case kString:
        case kBytes: PushKey(d, f.defaultKey); break;
        case kEnum:
            // A defaultKey of 0 means there is no name to push, so the number is used.
            if (d.vm->opt.bEnumAsName && f.defaultKey) PushKey(d, f.defaultKey);
            else lua_pushnumber(L, double(f.defaultInt));
            break;
        case kInt64:
        case kSInt64:
        case kSFixed64: PushInt64(L, f.defaultInt, d.vm->opt.int64Mode); break;
        case kUInt64:
        case kFixed64: PushUInt64(L, f.defaultUInt, d.vm->opt.int64Mode); break;
        case kMessage:
            // Null bounds give an empty message that DecMessage fills by the same options. Passing
            // depth + 1 keeps this recursion under the nesting limit too.
            if (f.type && f.type->bDefined) DecMessage(d, f.type, nullptr, nullptr, depth + 1, 0, true);
            else lua_newtable(L);
            break;
        default: lua_pushnumber(L, f.defaultNumber);
    }
}

// Counts the values of field f that follow one another from p (the first one's tag read).
int CountRun(const uint8_t* p, const uint8_t* end, uint64_t tag) {
    // A sizing hint for the new table. Three values in a row followed by another field give 3; the
    // same field turning up again later is not counted. A broken value merely ends the count, and
    // the decoding that follows raises the error.
    int n = 1;
    while (SkipValue(p, end, uint32_t(tag & 7), uint32_t(tag >> 3)) && p < end) {
        const uint8_t* q = p;
        uint64_t next;
        if (!GetVarint(q, end, next) || next != tag) break;
        p = q;
        ++n;
    }
    return n;
}

// The array (or map) table of field f in the message table at tbl, created on first use.
// Leaves it on the stack and returns the count of elements it already has.
int OpenArray(Dec& d, int tbl, const Field& f, bool existed, int narr, int nrec) {
    lua_State* L = d.L;
    // existed means only that a table may be there: for large types or a caller's table the key
    // can still be nil or something else, and a new table then takes its place.
    if (existed) {
        PushKey(d, f.key);
        lua_rawget(L, tbl);
        // The count lets new elements be appended after those present. Maps are written by key and
        // need none.
        if (lua_istable(L, -1)) return f.bMap ? 0 : int(lua_objlen(L, -1));
        lua_pop(L, 1);
    }
    lua_createtable(L, narr, nrec);
    int ref = f.bMap ? d.st->mapMetaRef : d.st->arrayMetaRef;
    if (ref >= 0) SetMeta(d, ref);
    // Stored in the message at once, while the copy left on the stack is filled; both refer to the
    // same table.
    PushKey(d, f.key);
    lua_pushvalue(L, -2);
    lua_rawset(L, tbl);
    return 0;
}

void DecMapEntry(Dec& d, const Type* t, const Field& f, const uint8_t*& p, const uint8_t* end, int map, int depth) {
    lua_State* L = d.L;
    const uint8_t* start = p;
    uint64_t len;
    if (!GetVarint(p, end, len)) DecFail(d, t, "invalid bytes length: 0 (at offset %d), field '%s'", Off(d, start), f.name.c_str());
    if (len > uint64_t(end - p))
        DecFail(d, t, "unfinished bytes (len %llu at offset %d), field '%s'", (unsigned long long)len, Off(d, p), f.name.c_str());
    const uint8_t* q = p;
    const uint8_t* qe = p + len;
    // The outer position moves past the entry first; qe then confines all reads below to this
    // entry.
    p = qe;
    const Type* entry = f.type;
    const Field* kf = entry->FieldByNumber(1);
    const Field* vf = entry->FieldByNumber(2);
    if (!kf || !vf) DecFail(d, t, "map entry type of field '%s' without key and value", f.name.c_str());
    // Two slots, key at ks and value at ks + 1, start as nil so that missing parts can be
    // recognised. Key and value may come in either order, and if one is repeated the last wins.
    lua_pushnil(L);
    lua_pushnil(L);
    int ks = lua_gettop(L) - 1;
    while (q < qe) {
        const uint8_t* at = q;
        uint64_t tag;
        if (!GetVarint(q, qe, tag)) DecFail(d, entry, "invalid tag at offset %d", Off(d, at));
        uint32_t num = uint32_t(tag >> 3), wire = uint32_t(tag & 7);
        const Field* ef = num == 1 ? kf : num == 2 ? vf : nullptr;
        if (!ef) {
            SkipUnknown(d, entry, q, qe, wire, num, at);
            continue;
        }
        if (wire != NaturalWire(ef->kind) || ef->kind == kNone) Mismatch(d, entry, *ef, q, wire);
        DecValue(d, entry, *ef, q, qe, depth);
        lua_replace(L, ef == kf ? ks : ks + 1);
    }
    // Encoders may leave out zero keys or values, so the default stands in. This also keeps a nil
    // key from reaching lua_rawset, which would raise an error.
    if (lua_isnil(L, ks)) {
        PushDefault(d, *kf, depth);
        lua_replace(L, ks);
    }
    if (lua_isnil(L, ks + 1)) {
        PushDefault(d, *vf, depth);
        lua_replace(L, ks + 1);
    }
    // Pops key and value. A key that occurs again overwrites the earlier entry.
    lua_rawset(L, map);
}

// One bit for each field position, held on the C stack. Position 70 is bit 6 of word 1. Positions
// from 256 up are not recorded and always test false, so DecMessage asks the table itself for
// types with more fields.
struct Seen {
    uint64_t bits[4] = {0, 0, 0, 0};
    bool Test(size_t i) const { return i < 256 && (bits[i >> 6] >> (i & 63)) & 1; }
    void Set(size_t i) {
        if (i < 256) bits[i >> 6] |= uint64_t(1) << (i & 63);
    }
};

// Works in a fixed order: read the wire fields, add defaults, add empty arrays and messages, set
// the metatable, run the hook. The hook comes last so that it sees the finished table. With into
// set, the caller's table is filled and the stack is left as it was.
void DecMessage(Dec& d, const Type* t, const uint8_t* p, const uint8_t* end, int depth, int into, bool fillMessages) {
    lua_State* L = d.L;
    if (depth > kMaxDepth) DecFail(d, t, "messages nested too deep at offset %d", Off(d, p ? p : d.base));
    if (!lua_checkstack(L, 12)) DecFail(d, t, "Lua stack overflow at offset %d", Off(d, p ? p : d.base));
    const Layout* l = t->layout.get();
    int tbl = into;
    if (!tbl) {
        // Created with the layout's size hint to avoid rehashing while fields are added.
        lua_createtable(L, 0, l->recordHint);
        tbl = lua_gettop(L);
    }
    bool bigType = l->fields.size() > 256;
    Seen seen;
    while (p < end) {
        const uint8_t* at = p;
        uint64_t tag;
        if (!GetVarint(p, end, tag)) DecFail(d, t, "invalid tag at offset %d", Off(d, at));
        uint32_t num = uint32_t(tag >> 3), wire = uint32_t(tag & 7);
        const Field* f = num ? l->FieldByNumber(num) : nullptr;  // the layout this call started with, even if a hook reloads
        if (!f || (f->type && f->type->bCleared)) {
            // Field number 0 is an error, except on group tags, which SkipUnknown deals with.
            if (num == 0 && wire != eGroupStart && wire != eGroupEnd) DecFail(d, t, "invalid field number 0 at offset %d", Off(d, at));
            SkipUnknown(d, t, p, end, wire, num, at);
            continue;
        }
        if (f->kind == kNone) Mismatch(d, t, *f, p, wire);
        // The position is a pointer difference, so FieldByNumber must return an element of
        // l->fields.
        size_t fi = size_t(f - l->fields.data());
        // Must be read before the bit is set on the next line, or the first occurrence would look
        // like a repeat. For large types and a caller's table the bits cannot rule out an existing
        // array, so OpenArray is told to look.
        bool existed = seen.Test(fi) || bigType || into;
        seen.Set(fi);
        if (f->label != 3) {
            if (wire != NaturalWire(f->kind)) Mismatch(d, t, *f, p, wire);
            PushKey(d, f->key);
            DecValue(d, t, *f, p, end, depth);
            // A singular field that occurs again overwrites the earlier value.
            lua_rawset(L, tbl);
            // The oneof's own name is set to the name of the member read last. Synthetic oneofs,
            // which protobuf creates for proto3 optional fields, are left out.
            if (f->oneof >= 0 && !l->oneofs[size_t(f->oneof)].bSynthetic) {
                PushKey(d, l->oneofs[size_t(f->oneof)].key);
                PushKey(d, f->key);
                lua_rawset(L, tbl);
            }
            continue;
        }
        if (f->bMap) {
            if (wire != eBytes) Mismatch(d, t, *f, p, wire);
            OpenArray(d, tbl, *f, existed, 0, CountRun(p, end, tag));
            int map = lua_gettop(L);
            // Entries with the same tag are taken in one go, without looking the field up again.
            // When another tag follows, only q has moved, so the outer loop reads that tag afresh
            // from p.
            for (;;) {
                DecMapEntry(d, t, *f, p, end, map, depth + 1);
                const uint8_t* q = p;
                uint64_t next;
                if (q >= end || !GetVarint(q, end, next) || next != tag) break;
                p = q;
            }
            lua_settop(L, map - 1);
            continue;
        }
        // Decided by the wire type and not by bPacked, since a protobuf reader has to accept both
        // the packed and the unpacked form.
        if (wire == eBytes && IsPackable(f->kind)) {
            const uint8_t* lenAt = p;
            uint64_t len;
            if (!GetVarint(p, end, len)) DecFail(d, t, "invalid bytes length: 0 (at offset %d), field '%s'", Off(d, lenAt), f->name.c_str());
            if (len > uint64_t(end - p))
                DecFail(d, t, "unfinished bytes (len %llu at offset %d), field '%s'", (unsigned long long)len, Off(d, p), f->name.c_str());
            const uint8_t* q = p;
            const uint8_t* qe = p + len;
            p = qe;
            uint8_t natural = NaturalWire(f->kind);
            int count = natural == eFixed32 ? int(len / 4) : natural == eFixed64 ? int(len / 8) : 0;
            // The last byte of a varint is below 0x80, so counting such bytes counts values: 01 AC
            // 02 holds two, 1 and 300.
            if (natural == eVarint)
                for (const uint8_t* c = q; c < qe; ++c) count += *c < 0x80;
            // Runs even for length 0, so an empty packed field still gives an empty table.
            int n = OpenArray(d, tbl, *f, existed, count, 0);
            int arr = lua_gettop(L);
            while (q < qe) {
                // Bounded by qe, so a value cut off by the end of the packed block is an error and
                // does not borrow bytes from the next field.
                DecValue(d, t, *f, q, qe, depth);
                lua_rawseti(L, arr, ++n);
            }
            lua_settop(L, arr - 1);
            continue;
        }
        if (wire != NaturalWire(f->kind)) Mismatch(d, t, *f, p, wire);
        int n = OpenArray(d, tbl, *f, existed, CountRun(p, end, tag), 0);
        int arr = lua_gettop(L);
        for (;;) {
            DecValue(d, t, *f, p, end, depth);
            lua_rawseti(L, arr, ++n);
            const uint8_t* q = p;
            uint64_t next;
            if (q >= end || !GetVarint(q, end, next) || next != tag) break;
            p = q;
        }
        lua_settop(L, arr - 1);
    }

    // absent fields: default values, empty arrays and messages as the options ask
    int mode = d.defaults;
    bool useDefaults = mode == 2 || (mode == 0 && t->bProto3);
    auto absent = [&](size_t fi) {
        // For a table made by this call the bits are enough. A large type is not fully covered by
        // them, and a caller's table may hold fields the data did not contain; those must not be
        // overwritten by defaults.
        if (!bigType && !into) return !seen.Test(fi);
        PushKey(d, l->fields[fi].key);
        lua_rawget(L, tbl);
        bool isNil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return isNil;
    };
    if (useDefaults) {
        if (t->bUserDefaults) {
            PushDefaults(L, *d.vm, *d.st, const_cast<Type*>(t));
            int dt = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, dt)) {
                // The type is checked first because lua_tostring turns a numeric key into a string
                // in place, which would break lua_next. __index is left out since it serves
                // metatable use and is not a field.
                bool meta = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__index") == 0;
                lua_pushvalue(L, -2);
                lua_rawget(L, tbl);
                bool isNil = lua_isnil(L, -1);
                lua_pop(L, 1);
                if (isNil && !meta) {
                    // Copies the key and moves it under the value: key, value becomes key, key,
                    // value. lua_rawset takes the upper two and the remaining key continues the
                    // traversal. A default that is itself a table is shared, not copied.
                    lua_pushvalue(L, -2);
                    lua_insert(L, -2);
                    lua_rawset(L, tbl);
                } else {
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        } else {
            for (int fi : l->defaultFields) {
                if (!absent(size_t(fi))) continue;
                const Field& f = l->fields[size_t(fi)];
                PushKey(d, f.key);
                PushDefault(d, f, depth);
                lua_rawset(L, tbl);
            }
        }
    }
    // proto3 repeated and map fields are there as empty tables unless no_default_values is set
    bool fillArrays = d.vm->opt.bDecodeDefaultArray || (t->bProto3 && mode != 1);
    bool fillMessage = fillMessages && d.vm->opt.bDecodeDefaultMessage;
    if (fillArrays || fillMessage) {
        bool pushed = false;
        if (fillMessage) {  // nested to any depth, but a type already being filled ends the recursion
            for (int i = 0; i < d.nFilling; ++i)
                if (d.filling[i] == t) fillMessage = false;
            // When the list is full, no more submessages are filled in, which keeps the write
            // below inside the array.
            if (d.nFilling >= int(sizeof d.filling / sizeof d.filling[0])) fillMessage = false;
            if (fillMessage) {
                d.filling[d.nFilling++] = t;
                pushed = true;
            }
        }
        for (size_t fi = 0; fi < l->fields.size(); ++fi) {
            const Field& f = l->fields[fi];
            bool arrayField = f.label == 3 && fillArrays;
            // Oneof members are left out: a filled-in one would look as if it had been received.
            bool messageField = f.label != 3 && f.kind == kMessage && f.oneof < 0 && fillMessage;
            for (int i = 0; messageField && i < d.nFilling; ++i)  // a type that contains itself ends here
                if (d.filling[i] == f.type) messageField = false;
            if ((!arrayField && !messageField) || !absent(fi)) continue;
            PushKey(d, f.key);
            if (arrayField) {
                lua_createtable(L, 0, 0);
                int ref = f.bMap ? d.st->mapMetaRef : d.st->arrayMetaRef;
                if (ref >= 0) SetMeta(d, ref);
            } else {
                PushDefault(d, f, depth);
            }
            lua_rawset(L, tbl);
        }
        // Matches the push above. An error in between needs no cleanup, as the list lives in the
        // Dec of this one call.
        if (pushed) --d.nFilling;
    }
    if (mode == 3) {
        // Built on first use and kept in the registry, so all tables decoded for this type share
        // one metatable.
        if (t->metaRef < 0) {
            PushDefaults(L, *d.vm, *d.st, const_cast<Type*>(t));
            if (t->bUserDefaults) {  // a table of the script's own: its __index is set on a metatable of ours
                lua_createtable(L, 0, 1);
                // Puts the new metatable under the defaults table, so that lua_setfield takes the
                // latter from the top as its __index.
                lua_insert(L, -2);
                lua_setfield(L, -2, "__index");
            }
            const_cast<Type*>(t)->metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, t->metaRef);
        lua_setmetatable(L, tbl);
    }
    // At depth 0 the hook also needs topHook; nested messages run theirs regardless.
    if (d.vm->opt.bHooks && t->hookRef >= 0 && (depth > 0 || d.topHook)) {
        lua_pushvalue(L, tbl);
        DecodeHook(d, t);
        // What the hook returned takes the table's slot and becomes the result. With into set it
        // is dropped, because the caller keeps its own table.
        if (!into) lua_replace(L, tbl);
        else lua_pop(L, 1);
    }
    if (!into) lua_settop(L, tbl);
}

// Writes digits from the end of the buffer backwards, then the prefix, giving forms like "#-0x1F"
// that ParseIntegerText reads back. The longest result, "#" with 20 decimal digits, fits well
// within 32 bytes. The do loops make sure that zero gets a digit.
void PushIntText(lua_State* L, uint64_t mag, bool neg, bool hex) {
    char buf[32];
    char* e = buf + sizeof buf;
    char* p = e;
    if (hex) {
        do {
            *--p = "0123456789ABCDEF"[mag & 15];
            mag >>= 4;
        } while (mag);
        *--p = 'x';
        *--p = '0';
    } else {
        do {
            *--p = char('0' + mag % 10);
            mag /= 10;
        } while (mag);
    }
    if (neg) *--p = '-';
    *--p = '#';
    lua_pushlstring(L, p, size_t(e - p));
}

}  // namespace

// Mode 0 gives a number throughout, exact up to 2^53. The other modes give a number from -2^31 to
// 2^32-1 and text beyond: -4294967296 becomes "#-4294967296", or "#-0x100000000" in mode 2.
// Negating as unsigned also works for INT64_MIN.
void PushInt64(lua_State* L, int64_t v, int mode) {
    if (mode == 0 || (v >= INT32_MIN && v <= int64_t(UINT32_MAX))) lua_pushnumber(L, double(v));
    else PushIntText(L, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), v < 0, mode == 2);
}

void PushUInt64(lua_State* L, uint64_t v, int mode) {
    // In mode 0 values from 2^63 up come out negative: 2^64-1 is pushed as -1, which lenient
    // encoding turns back into the same bits.
    if (mode == 0) lua_pushnumber(L, double(v <= UINT32_MAX ? double(v) : double(int64_t(v))));
    else if (v <= UINT32_MAX) lua_pushnumber(L, double(v));
    else PushIntText(L, v, false, mode == 2);
}

// The same test as useDefaults in DecMessage; the two have to stay in step.
bool DefaultsApply(const Vm& vm, const Type* t) { return vm.opt.defaults == 2 || (vm.opt.defaults == 0 && t->bProto3); }

// Appends the encoded message to out and leaves the Lua stack as it found it. tableIdx must be
// absolute, since the key table is pushed on top before it is used.
void EncodeTable(lua_State* L, Vm& vm, State& st, Type* t, int tableIdx, Buf& out, int arg, int packArg) {
    ++st.running;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    Enc e{L, &vm, &st, lua_gettop(L), &out, arg, vm.opt.bStrict};
    if (vm.opt.bEncodeHooks && t->encodeHookRef >= 0 && !packArg) {
        // The hook gets a copy, so its result replaces the copy and not the caller's own stack
        // slot.
        lua_pushvalue(L, tableIdx);
        tableIdx = lua_gettop(L);
        EncodeHook(e, t, tableIdx);
    }
    // Checked after the hook, which may have supplied the table. ArgError does not touch the
    // running count, hence the decrement before it.
    if (!lua_istable(L, tableIdx)) {
        --st.running;
        char text[80];
        std::snprintf(text, sizeof text, "table expected, got %s", luaL_typename(L, tableIdx));
        ArgError(L, arg, text);
    }
    EncMessage(e, t, tableIdx, 0, packArg);
    // Removes the key table and everything above it, including the copy made for the hook.
    lua_settop(L, e.keys - 1);
    --st.running;
}

// Pushes one result: the new table, whatever the hook put in its place, or a second reference to
// the table at intoIdx. The data must stay valid throughout, hooks included, because it is read in
// place.
void DecodeBytes(lua_State* L, Vm& vm, State& st, Type* t, const uint8_t* data, size_t size, int intoIdx, bool topHook) {
    ++st.running;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    int keys = lua_gettop(L);
    // Filled by position, so the order must follow the members of Dec.
    Dec d{L, &vm, &st, keys, data, vm.opt.defaults, topHook, {}, 0};
    DecMessage(d, t, data, data + size, 0, intoIdx, true);
    if (intoIdx) lua_pushvalue(L, intoIdx);
    // The key table lies beneath the result, so it is taken out from under it.
    lua_remove(L, keys);
    --st.running;
}

// Pushes the type's table of defaults, building it on the first call. The cached table itself is
// pushed, so a change made to it by the caller shows in later calls.
void PushDefaults(lua_State* L, Vm& vm, State& st, Type* t) {
    if (t->defaultsRef >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, t->defaultsRef);
        return;
    }
    const Layout* l = t->layout.get();
    lua_createtable(L, 0, int(l->defaultFields.size()));
    int tbl = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    // No input is read, so base is null. Mode 2 makes nested default messages carry their own
    // defaults whatever the option says.
    Dec d{L, &vm, &st, lua_gettop(L), nullptr, 2, true, {}, 0};
    for (int fi : l->defaultFields) {
        const Field& f = l->fields[size_t(fi)];
        // In proto2 only defaults declared in the schema are listed; in proto3 every field in
        // defaultFields has one.
        if (!f.bHasDefault && !t->bProto3) continue;
        PushKey(d, f.key);
        PushDefault(d, f, 0);
        lua_rawset(L, tbl);
    }
    lua_pop(L, 1);
    // the table is its own __index: use_default_metatable sets it as the decoded tables' metatable
    lua_pushvalue(L, tbl);
    lua_setfield(L, tbl, "__index");
    // luaL_ref pops what it stores, so a copy is pushed to leave the table itself on the stack for
    // the caller.
    lua_pushvalue(L, tbl);
    t->defaultsRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace kestrel::pb
