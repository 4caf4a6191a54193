#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lua/Lua.h"
#include "lua/LuaError.h"

namespace kestrel::lua {

// Shared by a VM and every reference into it: references read as empty once the VM is closed.
struct VmCore {
    lua_State* L = nullptr;
    int traceback = LUA_NOREF;  // the VM's one traceback handler, in the registry
};
// Makes the VM's traceback handler (once, when the VM is made).
void InstallTraceback(lua_State* L, VmCore& core);

// A script value that the shell holds (a table, a function, any value): a slot in the VM's
// registry. Copies share the slot; Release() frees it for all copies at once, and the last
// copy frees it when it goes. Main thread only.
class LuaRef {
public:
    LuaRef() = default;
    // Takes the value at idx of L's stack (the stack is unchanged).
    LuaRef(lua_State* L, int idx);

    bool IsSet() const;
    explicit operator bool() const { return IsSet(); }
    void Release();
    // Pushes the value (nil when released or the VM is gone); returns false then.
    bool Push(lua_State* L) const;
    lua_State* State() const;
    int Type() const;  // LUA_TNIL when empty
    bool RawEquals(const LuaRef& other) const;

protected:
    struct Slot {
        std::shared_ptr<VmCore> vm;
        int ref = LUA_NOREF;
        ~Slot();
        void Free();
    };
    std::shared_ptr<Slot> m_slot;
};

class LuaValue;

// A script function. Call runs it protected with a traceback; a script error becomes a
// LuaError carrying the script's message and traceback.
class LuaFunction : public LuaRef {
public:
    using LuaRef::LuaRef;
    LuaFunction() = default;
    explicit LuaFunction(const LuaRef& r) : LuaRef(r) {}

    // Calls with the arguments (pushed through the binding's marshalling) and discards results.
    template <class... A>
    void Call(const A&... args) const;
    // Calls and returns every result.
    template <class... A>
    std::vector<LuaValue> CallResults(const A&... args) const;

    // Calls with a list of values as the arguments and returns every result.
    std::vector<LuaValue> CallWith(const std::vector<LuaValue>& args) const;

    // Low level: the function and nargs arguments are on the stack; pcall with traceback.
    // Leaves nresults values (LUA_MULTRET allowed) on success; throws LuaError on error.
    static void PCall(lua_State* L, int nargs, int nresults);
    // The lean form: pushes the VM's traceback handler (made once per VM) and returns its
    // index; the caller pushes the function and its arguments above it and calls PCallAt.
    static int PushTraceback(lua_State* L);
    static int PushTraceback(lua_State* L, const VmCore& core);
    // pcall of the function and nargs arguments above the handler at handlerIdx. On success
    // nresults values are left above the handler, which the caller drops with them
    // (lua_settop(L, handlerIdx - 1)); on error both are popped and LuaError is thrown.
    static void PCallAt(lua_State* L, int handlerIdx, int nargs, int nresults);
    // The same without results, the handler just below the function: pops the handler after
    // the call (no stack index is read).
    static void PushHandler(lua_State* L, const VmCore& core);
    static void PCallOverHandler(lua_State* L, int nargs);

protected:
    // Pushes the VM's handler and the function onto L (the VM's state, set here); false, with
    // nothing pushed, when the VM is gone.
    bool PushForCall(lua_State*& L) const;
};

// A script table.
class LuaTable : public LuaRef {
public:
    using LuaRef::LuaRef;
    LuaTable() = default;
    explicit LuaTable(const LuaRef& r) : LuaRef(r) {}
    // table[key] if it is a function, else an empty function.
    LuaFunction GetFunction(const char* key) const;
    template <class V>
    V Get(const char* key) const;
};

// A dynamically typed script value crossing into native code: nil, boolean, number, string
// (also byte arrays) or a reference to anything else (tables, functions, objects).
class LuaValue {
public:
    LuaValue() = default;
    LuaValue(std::nullptr_t) {}
    LuaValue(bool b) : m_v(b) {}
    LuaValue(int i) : m_v(double(i)) {}
    LuaValue(int64_t i) : m_v(double(i)) {}
    LuaValue(double d) : m_v(d) {}
    LuaValue(const char* s) : m_v(std::string(s)) {}
    LuaValue(std::string s) : m_v(std::move(s)) {}
    LuaValue(LuaRef r) : m_v(std::move(r)) {}

    static LuaValue FromStack(lua_State* L, int idx);
    void Push(lua_State* L) const;

    bool IsNil() const { return std::holds_alternative<std::monostate>(m_v); }
    bool IsBool() const { return std::holds_alternative<bool>(m_v); }
    bool IsNumber() const { return std::holds_alternative<double>(m_v); }
    bool IsString() const { return std::holds_alternative<std::string>(m_v); }
    bool IsRef() const { return std::holds_alternative<LuaRef>(m_v); }
    bool AsBool() const { return IsBool() ? std::get<bool>(m_v) : !IsNil(); }
    double AsNumber() const { return IsNumber() ? std::get<double>(m_v) : 0; }
    const std::string& AsString() const;
    const LuaRef& AsRef() const;

private:
    std::variant<std::monostate, bool, double, std::string, LuaRef> m_v;
};

}  // namespace kestrel::lua
