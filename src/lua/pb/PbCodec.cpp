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

constexpr int kMaxDepth = 100;

[[noreturn]] void Raise(lua_State* L, State& st, const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (st.running > 0) --st.running;
    lua_pushstring(L, msg);
    lua_error(L);
    __builtin_unreachable();
}

const char* Bare(const Type* t) { return t->name.c_str() + (t->name[0] == '.' ? 1 : 0); }

// ---- encoding ----

struct Enc {
    lua_State* L;
    Vm* vm;
    State* st;
    int keys;
    Buf* out;
};

[[noreturn]] void FieldError(Enc& e, const Type* t, const Field& f, const char* what) {
    Raise(e.L, *e.st, "pb: field '%s.%s': %s", Bare(t), f.name.c_str(), what);
}
[[noreturn]] void Expected(Enc& e, const Type* t, const Field& f, const char* what, int idx) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "%s expected, got %s", what, luaL_typename(e.L, idx));
    FieldError(e, t, f, msg);
}

inline void Room(Enc& e, size_t n) {
    if (!e.out->Reserve(n)) Raise(e.L, *e.st, "pb: out of memory while encoding");
}
inline void PutBytes(Enc& e, const void* p, size_t n) {
    Room(e, n);
    std::memcpy(e.out->data + e.out->len, p, n);
    e.out->len += n;
}
inline void PutTag(Enc& e, const uint8_t* tag, uint8_t len) {
    Room(e, 16);
    std::memcpy(e.out->data + e.out->len, tag, len);
    e.out->len += len;
}
inline void PutVar(Enc& e, uint64_t v) {
    Room(e, 10);
    e.out->len = size_t(PutVarint(e.out->data + e.out->len, v) - e.out->data);
}
// Length prefix: one byte is reserved before the value; longer lengths move the value up.
inline size_t BeginLength(Enc& e) {
    Room(e, 1);
    return e.out->len++;
}
void EndLength(Enc& e, size_t at) {
    size_t n = e.out->len - at - 1;
    if (n < 0x80) {
        e.out->data[at] = char(n);
        return;
    }
    int extra = VarintSize(n) - 1;
    Room(e, size_t(extra));
    std::memmove(e.out->data + at + 1 + extra, e.out->data + at + 1, n);
    PutVarint(e.out->data + at, n);
    e.out->len += size_t(extra);
}

bool ParseIntegerText(const char* s, size_t n, bool bUnsigned, uint64_t& out) {
    size_t i = 0;
    if (i < n && s[i] == '#') ++i;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (neg && bUnsigned) return false;
    int base = 10;
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
        else return false;
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    if (neg) {
        if (v > (uint64_t(1) << 63)) return false;
        v = uint64_t(0) - v;
    } else if (!bUnsigned && base == 10 && v > uint64_t(INT64_MAX)) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool ToInteger(lua_State* L, int idx, bool bUnsigned, uint64_t& out, const char** why) {
    int t = lua_type(L, idx);
    if (t == LUA_TNUMBER) {
        double d = lua_tonumber(L, idx);
        if (std::floor(d) != d) {
            *why = "number has no integer representation";
            return false;
        }
        if (bUnsigned && d < 0) {
            *why = "negative value for an unsigned field";
            return false;
        }
        if (d >= (bUnsigned ? 18446744073709551616.0 : 9223372036854775808.0) || d < -9223372036854775808.0) {
            *why = "number out of range";
            return false;
        }
        out = bUnsigned ? uint64_t(d) : uint64_t(int64_t(d));
        return true;
    }
    if (t == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        if (ParseIntegerText(s, n, bUnsigned, out)) return true;
        *why = nullptr;  // the caller names the text
        return false;
    }
    *why = "";
    return false;
}

namespace {

void EncMessage(Enc& e, const Type* t, int idx, int depth);

// Runs an encode hook on the value at idx; the value it returns (unless nil) replaces it.
void EncodeHook(Enc& e, const Type* t, int idx) {
    lua_rawgeti(e.L, LUA_REGISTRYINDEX, t->encodeHookRef);
    if (!lua_isfunction(e.L, -1)) {
        lua_pop(e.L, 1);
        return;
    }
    lua_pushvalue(e.L, idx);
    if (lua_pcall(e.L, 1, 1, 0) != 0) Raise(e.L, *e.st, "%s", lua_tostring(e.L, -1) ? lua_tostring(e.L, -1) : "pb: error in encode hook");
    if (lua_isnil(e.L, -1)) lua_pop(e.L, 1);
    else lua_replace(e.L, idx);
}

// An integer of a field, by the rules of its kind.
uint64_t IntegerOf(Enc& e, const Type* t, const Field& f, int idx, bool bUnsigned, bool b32) {
    int ty = lua_type(e.L, idx);
    if (b32 && ty != LUA_TNUMBER && ty != LUA_TSTRING) Expected(e, t, f, "number", idx);
    uint64_t v = 0;
    const char* why = nullptr;
    if (!ToInteger(e.L, idx, bUnsigned, v, &why)) {
        if (why && *why) FieldError(e, t, f, why);
        if (why) Expected(e, t, f, b32 ? "number" : "number or integer text", idx);
        if (b32) Expected(e, t, f, "number", idx);
        char msg[200];
        std::snprintf(msg, sizeof msg, "'%.100s' is not a 64-bit integer", lua_tostring(e.L, idx));
        FieldError(e, t, f, msg);
    }
    if (b32) {
        if (bUnsigned ? v > 0xffffffffu : (int64_t(v) < INT32_MIN || int64_t(v) > INT32_MAX))
            FieldError(e, t, f, "number out of range");
    }
    return v;
}

int32_t EnumNumber(Enc& e, const Type* t, const Field& f, int idx) {
    int ty = lua_type(e.L, idx);
    if (ty == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(e.L, idx, &n);
        const Type* et = f.type;
        if (et && et->bDefined) {
            for (const EnumValue& v : et->layout->values)
                if (v.keyAddr == s) return v.number;  // interned: the same text is the same string
            uint64_t num;
            if (ParseIntegerText(s, n, false, num) && int64_t(num) >= INT32_MIN && int64_t(num) <= INT32_MAX) return int32_t(num);
        }
        char msg[240];
        std::snprintf(msg, sizeof msg, "'%.100s' is not a value of %s", s, et ? Bare(et) : "an unloaded enum");
        FieldError(e, t, f, msg);
    }
    if (ty != LUA_TNUMBER) Expected(e, t, f, "enum name or number", idx);
    return int32_t(IntegerOf(e, t, f, idx, false, true));
}

// Writes the value at idx without its tag; returns false (writing nothing) when the value is
// the zero of an implicit-presence field and zeros are not encoded.
bool EncValue(Enc& e, const Type* t, const Field& f, int idx, bool skipZero, int depth) {
    lua_State* L = e.L;
    switch (f.kind) {
        case kString:
        case kBytes: {
            int ty = lua_type(L, idx);
            if (ty != LUA_TSTRING && ty != LUA_TNUMBER) Expected(e, t, f, "string", idx);
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            if (skipZero && n == 0) return false;
            Room(e, n + 10);
            char* p = PutVarint(e.out->data + e.out->len, n);
            std::memcpy(p, s, n);
            e.out->len = size_t(p - e.out->data) + n;
            return true;
        }
        case kMessage: {
            if (!f.type || !f.type->bDefined) {
                char msg[300];
                std::snprintf(msg, sizeof msg, "type '%s' is not loaded", f.typeName.c_str());
                FieldError(e, t, f, msg);
            }
            if (e.vm->opt.bEncodeHooks && f.type->encodeHookRef >= 0) EncodeHook(e, f.type, idx);
            if (!lua_istable(L, idx)) Expected(e, t, f, "table", idx);
            size_t at = BeginLength(e);
            EncMessage(e, f.type, idx, depth + 1);
            EndLength(e, at);
            return true;
        }
        case kGroup: FieldError(e, t, f, "groups are not supported");
        case kBool: {
            if (lua_type(L, idx) != LUA_TBOOLEAN) Expected(e, t, f, "boolean", idx);
            bool b = lua_toboolean(L, idx) != 0;
            if (skipZero && !b) return false;
            Room(e, 1);
            e.out->data[e.out->len++] = char(b);
            return true;
        }
        case kDouble:
        case kFloat: {
            if (lua_type(L, idx) != LUA_TNUMBER) Expected(e, t, f, "number", idx);
            double d = lua_tonumber(L, idx);
            if (skipZero && d == 0 && !std::signbit(d)) return false;
            Room(e, 8);
            if (f.kind == kDouble) {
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
            if (e.vm->opt.bEncodeHooks && f.type && f.type->encodeHookRef >= 0) EncodeHook(e, f.type, idx);
            int32_t n = EnumNumber(e, t, f, idx);
            if (skipZero && n == 0) return false;
            PutVar(e, uint64_t(int64_t(n)));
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
    switch (f.kind) {
        case kInt32: PutVar(e, uint64_t(int64_t(int32_t(v)))); break;
        case kInt64:
        case kUInt32:
        case kUInt64: PutVar(e, v); break;
        case kSInt32: PutVar(e, ZigZag32(int32_t(v))); break;
        case kSInt64: PutVar(e, ZigZag64(int64_t(v))); break;
        case kFixed32:
        case kSFixed32: {
            uint32_t w = uint32_t(v);
            PutBytes(e, &w, 4);
            break;
        }
        default: PutBytes(e, &v, 8); break;  // fixed64, sfixed64
    }
    return true;
}

// One field with its tag (skipped when it is an implicit-presence zero).
void EncTagged(Enc& e, const Type* t, const Field& f, int idx, bool skipZero, int depth) {
    size_t mark = e.out->len;
    PutTag(e, f.tag, f.tagLen);
    if (!EncValue(e, t, f, idx, skipZero, depth)) e.out->len = mark;
}

void EncMap(Enc& e, const Type* t, const Field& f, int idx, int depth) {
    lua_State* L = e.L;
    if (!lua_istable(L, idx)) Expected(e, t, f, "table (map)", idx);
    const Type* entry = f.type;
    const Field* kf = entry->FieldByNumber(1);
    const Field* vf = entry->FieldByNumber(2);
    if (!kf || !vf) FieldError(e, t, f, "map entry type without key and value");
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        int top = lua_gettop(L);
        lua_pushvalue(L, top - 1);  // a copy: converting the key in place would confuse lua_next
        PutTag(e, f.packedTag, f.packedTagLen);
        size_t at = BeginLength(e);
        EncTagged(e, entry, *kf, top + 1, false, depth);
        EncTagged(e, entry, *vf, top, false, depth);
        EndLength(e, at);
        lua_settop(L, top - 1);
    }
}

void EncRepeated(Enc& e, const Type* t, const Field& f, int idx, int depth) {
    lua_State* L = e.L;
    if (!lua_istable(L, idx)) Expected(e, t, f, "table (array)", idx);
    int n = int(lua_objlen(L, idx));
    if (n == 0) return;
    if (f.bPacked) {
        PutTag(e, f.packedTag, f.packedTagLen);
        size_t at = BeginLength(e);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            EncValue(e, t, f, lua_gettop(L), false, depth);
            lua_pop(L, 1);
        }
        EndLength(e, at);
        return;
    }
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        EncTagged(e, t, f, lua_gettop(L), false, depth);
        lua_pop(L, 1);
    }
}

void EncMessage(Enc& e, const Type* t, int idx, int depth) {
    lua_State* L = e.L;
    if (depth > kMaxDepth) Raise(L, *e.st, "pb: table nesting too deep (a cycle?) in %s", Bare(t));
    if (!lua_checkstack(L, 8)) Raise(L, *e.st, "pb: Lua stack overflow while encoding %s", Bare(t));
    const Layout* l = t->layout.get();
    bool skipZeros = !e.vm->opt.bEncodeDefaults;
    for (const Field& f : l->fields) {
        lua_rawgeti(L, e.keys, f.key);
        lua_rawget(L, idx);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        int v = lua_gettop(L);
        if (f.label == 3) {
            if (f.bMap) EncMap(e, t, f, v, depth);
            else EncRepeated(e, t, f, v, depth);
        } else {
            EncTagged(e, t, f, v, skipZeros && f.bImplicit, depth);
        }
        lua_settop(L, v - 1);
    }
}

// ---- decoding ----

struct Dec {
    lua_State* L;
    Vm* vm;
    State* st;
    int keys;
    const uint8_t* base;
    int defaults;  // the defaults mode in effect
};

[[noreturn]] void DecError(Dec& d, const Type* t, const Field* f, const uint8_t* at, const char* what) {
    size_t offset = size_t(at - d.base);
    if (f)
        Raise(d.L, *d.st, "pb: invalid bytes for %s: field '%s' (%d): %s at byte offset %zu", Bare(t), f->name.c_str(), f->number,
              what, offset);
    Raise(d.L, *d.st, "pb: invalid bytes for %s: %s at byte offset %zu", Bare(t), what, offset);
}

void DecMessage(Dec& d, const Type* t, const uint8_t* p, const uint8_t* end, int depth, int into, bool fillMessages);

inline void PushKey(Dec& d, int key) { lua_rawgeti(d.L, d.keys, key); }

void SetMeta(Dec& d, int ref) {
    lua_rawgeti(d.L, LUA_REGISTRYINDEX, ref);
    lua_setmetatable(d.L, -2);
}

void PushEnum(Dec& d, const Type* et, int32_t n) {
    if (d.vm->opt.bEnumAsName && et) {
        if (const EnumValue* v = et->ValueByNumber(n)) {
            PushKey(d, v->key);
            return;
        }
    }
    lua_pushnumber(d.L, n);
}

// Reads one value of field f (its tag already read) and pushes it.
void DecValue(Dec& d, const Type* t, const Field& f, const uint8_t*& p, const uint8_t* end, int depth) {
    lua_State* L = d.L;
    const uint8_t* start = p;
    uint64_t v;
    switch (f.kind) {
        case kDouble: {
            if (end - p < 8) DecError(d, t, &f, start, "truncated double");
            double x;
            std::memcpy(&x, p, 8);
            p += 8;
            lua_pushnumber(L, x);
            return;
        }
        case kFloat: {
            if (end - p < 4) DecError(d, t, &f, start, "truncated float");
            float x;
            std::memcpy(&x, p, 4);
            p += 4;
            lua_pushnumber(L, x);
            return;
        }
        case kFixed32:
        case kSFixed32: {
            if (end - p < 4) DecError(d, t, &f, start, "truncated fixed32");
            uint32_t x = Load32(p);
            p += 4;
            lua_pushnumber(L, f.kind == kFixed32 ? double(x) : double(int32_t(x)));
            return;
        }
        case kFixed64:
        case kSFixed64: {
            if (end - p < 8) DecError(d, t, &f, start, "truncated fixed64");
            uint64_t x = Load64(p);
            p += 8;
            if (f.kind == kFixed64) PushUInt64(L, x, d.vm->opt.int64Mode);
            else PushInt64(L, int64_t(x), d.vm->opt.int64Mode);
            return;
        }
        case kString:
        case kBytes: {
            if (!GetVarint(p, end, v)) DecError(d, t, &f, start, "truncated length");
            if (v > uint64_t(end - p)) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "length %llu exceeds the %zu bytes left", (unsigned long long)v, size_t(end - p));
                DecError(d, t, &f, start, msg);
            }
            lua_pushlstring(L, reinterpret_cast<const char*>(p), size_t(v));
            p += v;
            return;
        }
        case kMessage: {
            if (!GetVarint(p, end, v)) DecError(d, t, &f, start, "truncated length");
            if (v > uint64_t(end - p)) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "length %llu exceeds the %zu bytes left", (unsigned long long)v, size_t(end - p));
                DecError(d, t, &f, start, msg);
            }
            if (!f.type || !f.type->bDefined) {
                char msg[300];
                std::snprintf(msg, sizeof msg, "type '%s' is not loaded", f.typeName.c_str());
                DecError(d, t, &f, start, msg);
            }
            const uint8_t* sub = p;
            p += v;
            DecMessage(d, f.type, sub, p, depth + 1, 0, true);
            return;
        }
        default: break;
    }
    if (!GetVarint(p, end, v)) DecError(d, t, &f, start, "truncated varint");
    switch (f.kind) {
        case kInt32: lua_pushnumber(L, double(int32_t(uint32_t(v)))); break;
        case kUInt32: lua_pushnumber(L, double(uint32_t(v))); break;
        case kSInt32: lua_pushnumber(L, double(UnZigZag32(uint32_t(v)))); break;
        case kInt64: PushInt64(L, int64_t(v), d.vm->opt.int64Mode); break;
        case kUInt64: PushUInt64(L, v, d.vm->opt.int64Mode); break;
        case kSInt64: PushInt64(L, UnZigZag64(v), d.vm->opt.int64Mode); break;
        case kBool: lua_pushboolean(L, v != 0); break;
        case kEnum: PushEnum(d, f.type, int32_t(v)); break;
        default: DecError(d, t, &f, start, "field of an unsupported type");
    }
}

// The value a field decodes to when it is absent (map entries, defaults).
void PushDefault(Dec& d, const Field& f, int depth) {
    lua_State* L = d.L;
    switch (f.kind) {
        case kBool: lua_pushboolean(L, f.defaultBool); break;
        case kString:
        case kBytes: PushKey(d, f.defaultKey); break;
        case kEnum:
            if (d.vm->opt.bEnumAsName && f.defaultKey) PushKey(d, f.defaultKey);
            else lua_pushnumber(L, double(f.defaultInt));
            break;
        case kInt64:
        case kSInt64:
        case kSFixed64: PushInt64(L, f.defaultInt, d.vm->opt.int64Mode); break;
        case kUInt64:
        case kFixed64: PushUInt64(L, f.defaultUInt, d.vm->opt.int64Mode); break;
        case kMessage:
            if (f.type && f.type->bDefined) DecMessage(d, f.type, nullptr, nullptr, depth + 1, 0, false);
            else lua_newtable(L);
            break;
        default: lua_pushnumber(L, f.defaultNumber);
    }
}

// Counts the values of field f that follow one another from p (the first one's tag read).
int CountRun(const uint8_t* p, const uint8_t* end, uint64_t tag) {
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
    if (existed) {
        PushKey(d, f.key);
        lua_rawget(L, tbl);
        if (lua_istable(L, -1)) return f.bMap ? 0 : int(lua_objlen(L, -1));
        lua_pop(L, 1);
    }
    lua_createtable(L, narr, nrec);
    int ref = f.bMap ? d.st->mapMetaRef : d.st->arrayMetaRef;
    if (ref >= 0) SetMeta(d, ref);
    PushKey(d, f.key);
    lua_pushvalue(L, -2);
    lua_rawset(L, tbl);
    return 0;
}

void DecMapEntry(Dec& d, const Type* t, const Field& f, const uint8_t*& p, const uint8_t* end, int map, int depth) {
    lua_State* L = d.L;
    const uint8_t* start = p;
    uint64_t len;
    if (!GetVarint(p, end, len)) DecError(d, t, &f, start, "truncated length");
    if (len > uint64_t(end - p)) DecError(d, t, &f, start, "map entry longer than the bytes left");
    const uint8_t* q = p;
    const uint8_t* qe = p + len;
    p = qe;
    const Type* entry = f.type;
    const Field* kf = entry->FieldByNumber(1);
    const Field* vf = entry->FieldByNumber(2);
    if (!kf || !vf) DecError(d, t, &f, start, "map entry type without key and value");
    lua_pushnil(L);
    lua_pushnil(L);
    int ks = lua_gettop(L) - 1;
    while (q < qe) {
        const uint8_t* at = q;
        uint64_t tag;
        if (!GetVarint(q, qe, tag)) DecError(d, entry, nullptr, at, "truncated tag");
        uint32_t num = uint32_t(tag >> 3), wire = uint32_t(tag & 7);
        const Field* ef = num == 1 ? kf : num == 2 ? vf : nullptr;
        if (ef && wire == NaturalWire(ef->kind)) {
            DecValue(d, entry, *ef, q, qe, depth);
            lua_replace(L, ef == kf ? ks : ks + 1);
        } else if (num == 0 || !SkipValue(q, qe, wire, num)) {
            DecError(d, entry, nullptr, at, "malformed field");
        }
    }
    if (lua_isnil(L, ks)) {
        PushDefault(d, *kf, depth);
        lua_replace(L, ks);
    }
    if (lua_isnil(L, ks + 1)) {
        PushDefault(d, *vf, depth);
        lua_replace(L, ks + 1);
    }
    lua_rawset(L, map);
}

struct Seen {
    uint64_t bits[4] = {0, 0, 0, 0};
    bool Test(size_t i) const { return i < 256 && (bits[i >> 6] >> (i & 63)) & 1; }
    void Set(size_t i) {
        if (i < 256) bits[i >> 6] |= uint64_t(1) << (i & 63);
    }
};

void DecMessage(Dec& d, const Type* t, const uint8_t* p, const uint8_t* end, int depth, int into, bool fillMessages) {
    lua_State* L = d.L;
    if (depth > kMaxDepth) DecError(d, t, nullptr, p ? p : d.base, "messages nested too deep");
    if (!lua_checkstack(L, 12)) DecError(d, t, nullptr, p ? p : d.base, "Lua stack overflow");
    const Layout* l = t->layout.get();
    int tbl = into;
    if (!tbl) {
        lua_createtable(L, 0, l->recordHint);
        tbl = lua_gettop(L);
    }
    bool bigType = l->fields.size() > 256;
    Seen seen;
    while (p < end) {
        const uint8_t* at = p;
        uint64_t tag;
        if (!GetVarint(p, end, tag)) DecError(d, t, nullptr, at, "truncated tag");
        uint32_t num = uint32_t(tag >> 3), wire = uint32_t(tag & 7);
        if (num == 0) DecError(d, t, nullptr, at, "field number 0");
        const Field* f = l->FieldByNumber(num);  // the layout this call started with, even if a hook reloads
        if (!f || (f->label != 3 && wire != NaturalWire(f->kind))) {
            if (wire == eGroupEnd || !SkipValue(p, end, wire, num)) {
                if (f) DecError(d, t, f, at, "malformed value");
                char msg[64];
                std::snprintf(msg, sizeof msg, "malformed unknown field %u", num);
                DecError(d, t, nullptr, at, msg);
            }
            continue;
        }
        size_t fi = size_t(f - l->fields.data());
        bool existed = seen.Test(fi) || bigType || into;
        seen.Set(fi);
        if (f->label != 3) {
            PushKey(d, f->key);
            DecValue(d, t, *f, p, end, depth);
            lua_rawset(L, tbl);
            if (f->oneof >= 0 && !l->oneofs[size_t(f->oneof)].bSynthetic) {
                PushKey(d, l->oneofs[size_t(f->oneof)].key);
                PushKey(d, f->key);
                lua_rawset(L, tbl);
            }
            continue;
        }
        if (f->bMap) {
            if (wire != eBytes) {
                if (!SkipValue(p, end, wire, num)) DecError(d, t, f, at, "malformed value");
                continue;
            }
            OpenArray(d, tbl, *f, existed, 0, CountRun(p, end, tag));
            int map = lua_gettop(L);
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
        if (wire == eBytes && IsPackable(f->kind)) {
            const uint8_t* lenAt = p;
            uint64_t len;
            if (!GetVarint(p, end, len)) DecError(d, t, f, lenAt, "truncated length");
            if (len > uint64_t(end - p)) DecError(d, t, f, lenAt, "packed values longer than the bytes left");
            const uint8_t* q = p;
            const uint8_t* qe = p + len;
            p = qe;
            uint8_t natural = NaturalWire(f->kind);
            int count = natural == eFixed32 ? int(len / 4) : natural == eFixed64 ? int(len / 8) : 0;
            if (natural == eVarint)
                for (const uint8_t* c = q; c < qe; ++c) count += *c < 0x80;
            int n = OpenArray(d, tbl, *f, existed, count, 0);
            int arr = lua_gettop(L);
            while (q < qe) {
                DecValue(d, t, *f, q, qe, depth);
                lua_rawseti(L, arr, ++n);
            }
            lua_settop(L, arr - 1);
            continue;
        }
        if (wire != NaturalWire(f->kind)) {
            if (!SkipValue(p, end, wire, num)) DecError(d, t, f, at, "malformed value");
            continue;
        }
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
                lua_pushvalue(L, -2);
                lua_rawget(L, tbl);
                bool isNil = lua_isnil(L, -1);
                lua_pop(L, 1);
                if (isNil) {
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
    if (d.vm->opt.bDecodeDefaultArray || (fillMessages && d.vm->opt.bDecodeDefaultMessage)) {
        for (size_t fi = 0; fi < l->fields.size(); ++fi) {
            const Field& f = l->fields[fi];
            bool arrayField = f.label == 3 && d.vm->opt.bDecodeDefaultArray;
            bool messageField = f.label != 3 && f.kind == kMessage && f.oneof < 0 && fillMessages && d.vm->opt.bDecodeDefaultMessage;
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
    }
    if (mode == 3) {
        if (t->metaRef < 0) {
            lua_createtable(L, 0, 1);
            PushDefaults(L, *d.vm, *d.st, const_cast<Type*>(t));
            lua_setfield(L, -2, "__index");
            const_cast<Type*>(t)->metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, t->metaRef);
        lua_setmetatable(L, tbl);
    }
    if (d.vm->opt.bHooks && t->hookRef >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, t->hookRef);
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, tbl);
            if (lua_pcall(L, 1, 1, 0) != 0)
                Raise(L, *d.st, "%s", lua_tostring(L, -1) ? lua_tostring(L, -1) : "pb: error in decode hook");
            if (!lua_isnil(L, -1) && !into) lua_replace(L, tbl);
            else lua_pop(L, 1);
        } else {
            lua_pop(L, 1);
        }
    }
    if (!into) lua_settop(L, tbl);
}

void PushIntText(lua_State* L, uint64_t mag, bool neg, bool hex) {
    char buf[32];
    char* e = buf + sizeof buf;
    char* p = e;
    if (hex) {
        do {
            *--p = "0123456789abcdef"[mag & 15];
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

void PushInt64(lua_State* L, int64_t v, int mode) {
    if (mode == 0 || (v >= INT32_MIN && v <= int64_t(UINT32_MAX))) lua_pushnumber(L, double(v));
    else PushIntText(L, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), v < 0, mode == 2);
}

void PushUInt64(lua_State* L, uint64_t v, int mode) {
    if (mode == 0 || v <= UINT32_MAX) lua_pushnumber(L, double(v));
    else PushIntText(L, v, false, mode == 2);
}

void EncodeTable(lua_State* L, Vm& vm, State& st, Type* t, int tableIdx, Buf& out) {
    ++st.running;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    Enc e{L, &vm, &st, lua_gettop(L), &out};
    if (vm.opt.bEncodeHooks && t->encodeHookRef >= 0) {
        lua_pushvalue(L, tableIdx);
        tableIdx = lua_gettop(L);
        EncodeHook(e, t, tableIdx);
    }
    if (!lua_istable(L, tableIdx)) Raise(L, st, "pb: table expected, got %s", luaL_typename(L, tableIdx));
    EncMessage(e, t, tableIdx, 0);
    lua_settop(L, e.keys - 1);
    --st.running;
}

void DecodeBytes(lua_State* L, Vm& vm, State& st, Type* t, const uint8_t* data, size_t size, int intoIdx) {
    ++st.running;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    int keys = lua_gettop(L);
    Dec d{L, &vm, &st, keys, data, vm.opt.defaults};
    DecMessage(d, t, data, data + size, 0, intoIdx, true);
    if (intoIdx) lua_pushvalue(L, intoIdx);
    lua_remove(L, keys);
    --st.running;
}

void PushDefaults(lua_State* L, Vm& vm, State& st, Type* t) {
    if (t->defaultsRef >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, t->defaultsRef);
        return;
    }
    const Layout* l = t->layout.get();
    lua_createtable(L, 0, int(l->defaultFields.size()));
    int tbl = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
    Dec d{L, &vm, &st, lua_gettop(L), nullptr, 2};
    for (int fi : l->defaultFields) {
        const Field& f = l->fields[size_t(fi)];
        if (!f.bHasDefault && !t->bProto3) continue;
        PushKey(d, f.key);
        PushDefault(d, f, 0);
        lua_rawset(L, tbl);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, tbl);
    t->defaultsRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace kestrel::pb
