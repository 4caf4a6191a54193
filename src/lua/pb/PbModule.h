#pragma once
// Shared state of the pb module inside one VM: the options, the interned key strings, the
// current schema state and the reusable output buffer.
#include <string>
#include <string_view>
#include <unordered_map>

#include "lua/Lua.h"
#include "lua/pb/PbSchema.h"
#include "lua/pb/PbWire.h"

namespace kestrel::pb {

struct Options {
    bool bEnumAsName = true;
    int int64Mode = 0;  // 0 number, 1 "#" decimal text, 2 "#" hexadecimal text (beyond 32 bits)
    int defaults = 0;   // 0 auto (proto3 only), 1 none, 2 copy, 3 metatable
    bool bHooks = false;
    bool bEncodeHooks = false;
    bool bEncodeDefaults = false;
    bool bDecodeDefaultArray = false;
    bool bDecodeDefaultMessage = false;
    // Our stricter value checks (integral numbers in the field's range, booleans for bool
    // fields, no sign on unsigned text); off by default, as the module converts values.
    bool bStrict = false;
};

class Vm;

// One schema database (a pb.State): types, per-type defaults and hooks, default metatables of
// decoded maps and arrays.
struct State {
    explicit State(KeyInterner& keys) : schema(keys) {}
    Schema schema;
    int mapMetaRef = -2;
    int arrayMetaRef = -2;
    int running = 0;  // encode and decode calls walking the layouts now
    // the last type looked up by name, keyed by the Lua string's address
    const char* cacheName = nullptr;
    size_t cacheLen = 0;
    Type* cacheType = nullptr;
    uint32_t cacheGeneration = ~0u;
};

class Vm : public KeyInterner {
public:
    lua_State* L = nullptr;  // the thread of the running call (registry access)
    int keysRef = -2;        // registry: the table of interned key strings
    int stateRef = -2;       // registry: the current pb.State userdata
    State* current = nullptr;
    int bufRef = -2;         // registry: the shared output buffer userdata
    Options opt;

    int Intern(std::string_view s, const char** address) override;

private:
    std::unordered_map<std::string, int> m_keys;
    int m_next = 1;
};

// The VM's module context (upvalue 1 of every pb function).
inline Vm& VmOf(lua_State* L) { return *static_cast<Vm*>(lua_touserdata(L, lua_upvalueindex(1))); }
// The current state, created when none is set (after pb.state(nil)).
State& CurrentState(lua_State* L, Vm& vm);
// Pushes the current state userdata (keeps it alive through a call that runs Lua code).
void PushCurrentState(lua_State* L, Vm& vm);
// The type named by the string at idx, or a Lua error.
Type* CheckType(lua_State* L, Vm& vm, State& st, int idx);

// Codec (PbCodec.cpp). Both raise Lua errors on bad input; the layouts they walk stay alive
// through State::running.
// Errors name argument `arg` of the running function. packArg > 0: the table holds the values of
// pb.pack's arguments from packArg on (errors name the field's own argument), and the type's
// own hooks are not run.
void EncodeTable(lua_State* L, Vm& vm, State& st, Type* t, int tableIdx, Buf& out, int arg = 2, int packArg = 0);
void DecodeBytes(lua_State* L, Vm& vm, State& st, Type* t, const uint8_t* data, size_t size, int intoIdx,
                 bool topHook = true);
// Whether absent fields of t get their defaults under the current options.
bool DefaultsApply(const Vm& vm, const Type* t);
// Pushes the defaults table of a type (computed once, or the one a script set).
void PushDefaults(lua_State* L, Vm& vm, State& st, Type* t);
// Pushes a 64-bit value in the form the int64 option asks for: a number while it fits 32 bits;
// beyond, a number (the signed value of the bits, as the module gives it), "#" decimal text or
// "#0x" hexadecimal text.
void PushInt64(lua_State* L, int64_t v, int mode);
void PushUInt64(lua_State* L, uint64_t v, int mode);
// Integer text: an optional "#", signs ("-" flips), decimal or 0x hexadecimal digits. Values of
// 64 bits whatever their sign (the bits); strict: one sign, none for unsigned, in range.
bool ParseIntegerText(const char* s, size_t n, bool bUnsigned, uint64_t& out, bool strict = false);
// Reads an integer from a number (truncated toward zero; strict: integral only) or integer
// text. False when it is neither, or outside 64 bits; *why then says why (nullptr: bad text).
bool ToInteger(lua_State* L, int idx, bool bUnsigned, uint64_t& out, const char** why, bool strict = false);
// Text of a script's value for an error message: printable ASCII as it is, everything else
// escaped as Lua writes it ("\n", "\0", "\255"); cut with "..." to fit cap.
const char* Escape(const char* s, size_t n, char* out, size_t cap);
// Raises "bad argument #arg to 'fn' (text)" with detail appended, like the module's errors.
[[noreturn]] void ArgError(lua_State* L, int arg, const char* text, const char* detail = nullptr);

// Low-level modules (LuaPbLow.cpp)
Buf* TestBuffer(lua_State* L, int idx);
// Bytes of a string, pb.slice (its current view) or pb.buffer at idx; nullptr otherwise.
const char* ToBytes(lua_State* L, int idx, size_t* len);
void OpenLowLevel(lua_State* L, int pbModule);
// Packs values by a format string (the pb.buffer formats) into out; args from argIdx.
int PackFormat(lua_State* L, Buf& out, const char* fmt, int argIdx);
// Unpacks values by a format string from [data, data+len) starting at *pos; pushes the values.
int UnpackFormat(lua_State* L, const char* data, size_t len, size_t* pos, const char* fmt, int argIdx);
void PushHex(lua_State* L, const char* data, size_t len);
// The byte range [from, to) of optional i, j arguments at iIdx by Lua's string.sub rules.
void ByteRange(lua_State* L, int iIdx, size_t len, size_t& from, size_t& to);

}  // namespace kestrel::pb
