/*
 * Keeps script values alive for native code and makes protected calls into the VM. A reference is
 * a registry slot shared by its copies, and each use goes through the VmCore, whose L turns null
 * when the VM closes. Calls share one stack layout: traceback handler, function, arguments. A
 * failed call takes its own entries off the stack and leaves as a LuaError.
 */
#include "lua/LuaRef.h"

#include "lua/LuaError.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

LuaRef::Slot::~Slot() { Free(); }

void LuaRef::Slot::Free() {
    // After the VM has closed its registry is gone with it, so the slot is then just marked empty.
    if (ref != LUA_NOREF && ref != LUA_REFNIL && vm && vm->L) luaL_unref(vm->L, LUA_REGISTRYINDEX, ref);
    ref = LUA_NOREF;
    vm.reset();
}

LuaRef::LuaRef(lua_State* L, int idx) {
    if (lua_isnone(L, idx) || lua_isnil(L, idx)) return;
    // A VM without a registered LuaState has no core to share, so the reference stays empty.
    auto* state = LuaState::From(L);
    if (!state) return;
    lua_pushvalue(L, idx);
    m_slot = std::make_shared<Slot>();
    m_slot->vm = state->Core();
    // luaL_ref pops the copy pushed above, which leaves the caller's stack as it was. L may be a
    // coroutine, since coroutines share the VM's registry.
    m_slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

bool LuaRef::IsSet() const { return m_slot && m_slot->ref != LUA_NOREF && m_slot->vm && m_slot->vm->L; }

void LuaRef::Release() {
    // Freeing the shared slot empties the other copies too; the reset then drops this copy's
    // share.
    if (m_slot) m_slot->Free();
    m_slot.reset();
}

lua_State* LuaRef::State() const { return IsSet() ? m_slot->vm->L : nullptr; }

bool LuaRef::Push(lua_State* L) const {
    if (!IsSet()) {
        lua_pushnil(L);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_slot->ref);
    return true;
}

int LuaRef::Type() const {
    lua_State* L = State();
    if (!L) return LUA_TNIL;
    Push(L);
    int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

bool LuaRef::RawEquals(const LuaRef& other) const {
    lua_State* L = State();
    // Across two VMs, or with one side empty, nothing can be compared on a stack; such references
    // are equal only when both are empty.
    if (!L || L != other.State()) return !IsSet() && !other.IsSet();
    Push(L);
    other.Push(L);
    bool eq = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return eq;
}

namespace {
int Traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) msg = lua_tostring(L, -1);
        else msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

char kTracebackKey;  // registry: the VM's traceback handler, for callers that only have L

// The error of a failed pcall (on top of the stack) as a LuaError; pops down to top.
[[noreturn]] void ThrowCallError(lua_State* L, int rc, int top) {
    // The text is copied before the pop, after which the Lua string may be collected. A negative
    // top is a count to pop (-2 drops two values); otherwise it is the stack height to restore.
    std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)";
    if (top < 0) lua_pop(L, -top);
    else lua_settop(L, top);
    if (rc == LUA_ERRMEM) message = "not enough memory: " + message;
    throw LuaError(message);
}
}  // namespace

// Stores one handler under two keys: a numeric reference for callers that hold the core, and the
// address of kTracebackKey for those that only have L. luaL_ref takes the extra copy and
// lua_rawset the original with its key, so the stack ends level.
void InstallTraceback(lua_State* L, VmCore& core) {
    lua_pushlightuserdata(L, &kTracebackKey);
    lua_pushcfunction(L, Traceback);
    lua_pushvalue(L, -1);
    core.traceback = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

int LuaFunction::PushTraceback(lua_State* L) {
    lua_pushlightuserdata(L, &kTracebackKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isfunction(L, -1)) {  // a VM not made by LuaState
        lua_pop(L, 1);
        lua_pushcfunction(L, Traceback);
    }
    return lua_gettop(L);
}

int LuaFunction::PushTraceback(lua_State* L, const VmCore& core) {
    if (core.traceback == LUA_NOREF) return PushTraceback(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core.traceback);
    return lua_gettop(L);
}

void LuaFunction::PushHandler(lua_State* L, const VmCore& core) {
    if (core.traceback == LUA_NOREF) PushTraceback(L);
    else lua_rawgeti(L, LUA_REGISTRYINDEX, core.traceback);
}

void LuaFunction::PCallOverHandler(lua_State* L, int nargs) {
    // With two arguments the stack from the handler up is handler, function, a, b, so the handler
    // is at -4, that is -(2 + 2).
    int rc = lua_pcall(L, nargs, 0, -(nargs + 2));
    if (rc != 0) ThrowCallError(L, rc, -2);  // the error and the handler
    lua_pop(L, 1);
}

void LuaFunction::PCallAt(lua_State* L, int handlerIdx, int nargs, int nresults) {
    int rc = lua_pcall(L, nargs, nresults, handlerIdx);
    if (rc != 0) ThrowCallError(L, rc, handlerIdx - 1);
}

void LuaFunction::PCall(lua_State* L, int nargs, int nresults) {
    // With a height of 5 and two arguments the function is at 3. The handler is inserted there and
    // the function moves to 4; removing the handler after the call lets the results start at 3.
    int base = lua_gettop(L) - nargs;  // the function's slot
    PushTraceback(L);
    lua_insert(L, base);
    int rc = lua_pcall(L, nargs, nresults, base);
    if (rc != 0) ThrowCallError(L, rc, base - 1);
    lua_remove(L, base);
}

// L is an output and its incoming value is ignored. The arguments go on top of the two pushed
// values, as PCallAt and PCallOverHandler expect.
bool LuaFunction::PushForCall(lua_State*& L) const {
    if (!m_slot || m_slot->ref == LUA_NOREF || !m_slot->vm) return false;
    const VmCore& core = *m_slot->vm;
    L = core.L;
    if (!L) return false;
    PushHandler(L, core);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_slot->ref);
    return true;
}

std::vector<LuaValue> LuaFunction::CallWith(const std::vector<LuaValue>& args) const {
    std::vector<LuaValue> out;
    lua_State* L = State();
    if (!L) return out;
    if (!lua_checkstack(L, int(args.size()) + 4)) throw LuaError("Lua stack overflow");
    const int h = lua_gettop(L) + 1;
    PushForCall(L);
    for (auto& a : args) a.Push(L);
    PCallAt(L, h, int(args.size()), LUA_MULTRET);
    // With LUA_MULTRET the number of results shows only in the stack height: handler at 3 and
    // height 5 mean two results, at 4 and 5.
    int n = lua_gettop(L) - h;
    for (int k = 1; k <= n; ++k) out.push_back(LuaValue::FromStack(L, h + k));
    lua_settop(L, h - 1);
    return out;
}

LuaFunction LuaTable::GetFunction(const char* key) const {
    lua_State* L = State();
    if (!L) return {};
    Push(L);
    lua_getfield(L, -1, key);
    LuaFunction f;
    if (lua_isfunction(L, -1)) f = LuaFunction(L, -1);
    lua_pop(L, 2);
    return f;
}

LuaValue LuaValue::FromStack(lua_State* L, int idx) {
    // Switching on the real type keeps the string "12" a string, where lua_isnumber would accept
    // it as a number.
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return LuaValue(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER: return LuaValue(double(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            size_t n = 0;
            // The explicit length keeps zero bytes inside byte arrays.
            const char* s = lua_tolstring(L, idx, &n);
            return LuaValue(std::string(s, n));
        }
        default: return LuaValue(LuaRef(L, idx));
    }
}

void LuaValue::Push(lua_State* L) const {
    // The case numbers follow the order of the alternatives in m_v, so the two have to change
    // together.
    switch (m_v.index()) {
        case 0: lua_pushnil(L); break;
        case 1: lua_pushboolean(L, std::get<bool>(m_v)); break;
        case 2: lua_pushnumber(L, std::get<double>(m_v)); break;
        case 3: {
            auto& s = std::get<std::string>(m_v);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        default: std::get<LuaRef>(m_v).Push(L); break;
    }
}

const std::string& LuaValue::AsString() const {
    // A static empty value gives the returned reference something to refer to when the type does
    // not match.
    static const std::string empty;
    return IsString() ? std::get<std::string>(m_v) : empty;
}

const LuaRef& LuaValue::AsRef() const {
    static const LuaRef empty;
    return IsRef() ? std::get<LuaRef>(m_v) : empty;
}

}  // namespace kestrel::lua
