/*
 * Converts values between the Lua stack and C++, with the conversion chosen by type at compile
 * time. Wrapper types pass their contents to the conversion of the inner type, so a vector of
 * optional integers needs no code of its own. PushValue picks the conversion from its argument,
 * and the LuaFunction templates at the end build on it: they push the arguments, run the call and,
 * where results are wanted, collect them. Get trusts that Is has accepted the slot. Where a
 * script's result, field or array element has the wrong type, the code here substitutes a default
 * value instead of raising an error.
 */
#pragma once
// Marshalling between Lua values and native types. Stack<T> has:
//   static bool Is(lua_State*, int idx)     whether the value can be read as T
//   static T Get(lua_State*, int idx)       reads it (only after Is)
//   static int Push(lua_State*, const T&)   pushes it, returns the number of values
//   static const char* Expected()           the type name used in argument errors
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/Ref.h"
#include "lua/LuaRef.h"
#include "lua/Types.h"

namespace kestrel::lua {

// Byte arrays cross as Lua strings (tables of numbers are accepted as input).
using Bytes = std::vector<uint8_t>;

// Declared but not defined, so a type without a specialisation fails at compile time. Enable is
// the slot where partial specialisations put their enable_if conditions.
template <class T, class Enable = void>
struct Stack;

template <>
struct Stack<bool> {
    // Nil and a missing argument pass and read as false. The number 0 is refused here, although
    // lua_toboolean would call it true.
    static bool Is(lua_State* L, int i) { return lua_isboolean(L, i) || lua_isnoneornil(L, i); }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static int Push(lua_State* L, bool v) { lua_pushboolean(L, v); return 1; }
    static const char* Expected() { return "boolean"; }
};

// Integers: any number, truncated toward zero like a cast.
template <class T>
struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    // Looks at the actual type, unlike lua_isnumber, so the string "12" is refused, and so is nil.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) {
        double d = lua_tonumber(L, i);
        // NaN fails both comparisons below and would reach the cast, where converting it is
        // undefined, so it is settled first.
        if (std::isnan(d)) return 0;
        // Values outside the range stop at its limits, because casting them would be undefined: as
        // uint8_t, 300 gives 255, -5 gives 0 and 3.9 gives 3. For int64_t the maximum rounds up to
        // 2^63 as a double, and the >= below catches exactly that value.
        if (d <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (d >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(d);
    }
    static int Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); return 1; }
    static const char* Expected() { return "number"; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
    static int Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); return 1; }
    static const char* Expected() { return "number"; }
};

// Goes through the underlying integer, so a value is clamped to that integer's range but not
// checked against the declared enumerators: with uint8_t underneath, 300 arrives as 255 whether or
// not an enumerator has that value.
template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    static bool Is(lua_State* L, int i) { return Stack<U>::Is(L, i); }
    static T Get(lua_State* L, int i) { return static_cast<T>(Stack<U>::Get(L, i)); }
    static int Push(lua_State* L, T v) { return Stack<U>::Push(L, static_cast<U>(v)); }
    static const char* Expected() { return "number"; }
};

// Text: strings and numbers; nil reads as "" (an absent text).
template <>
struct Stack<std::string> {
    static bool Is(lua_State* L, int i) {
        int t = lua_type(L, i);
        return t == LUA_TSTRING || t == LUA_TNUMBER || t == LUA_TNIL || t == LUA_TNONE;
    }
    static std::string Get(lua_State* L, int i) {
        if (lua_type(L, i) == LUA_TNUMBER) {
            // lua_tolstring turns a number into a string in its own stack slot, which would change
            // the type that later reads of the argument see.
            lua_pushvalue(L, i);  // convert a copy, never the argument itself
            size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            // Copied before the pop, because the characters belong to the Lua string and may be
            // freed once nothing holds it.
            std::string out(s, n);
            lua_pop(L, 1);
            return out;
        }
        size_t n = 0;
        // The length comes from Lua, so embedded zero bytes survive. Nil yields a null pointer,
        // hence the empty string.
        const char* s = lua_tolstring(L, i, &n);
        return s ? std::string(s, n) : std::string();
    }
    static int Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); return 1; }
    static const char* Expected() { return "string"; }
};

// Has no Is or Get, so a view can be handed to Lua but not read from it.
template <>
struct Stack<std::string_view> {
    static int Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); return 1; }
    static const char* Expected() { return "string"; }
};

template <>
struct Stack<const char*> {
    static int Push(lua_State* L, const char* v) {
        // The text ends at its first zero byte, unlike the pushes above that carry a length.
        if (v) lua_pushstring(L, v);
        else lua_pushnil(L);
        return 1;
    }
};

template <>
struct Stack<Bytes> {
    static bool Is(lua_State* L, int i) {
        int t = lua_type(L, i);
        return t == LUA_TSTRING || t == LUA_TTABLE || t == LUA_TNIL || t == LUA_TNONE;
    }
    static Bytes Get(lua_State* L, int i) {
        if (lua_type(L, i) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L, i, &n);
            return Bytes(s, s + n);
        }
        Bytes out;
        if (lua_type(L, i) == LUA_TTABLE) {
            size_t n = lua_objlen(L, i);
            out.reserve(n);
            for (size_t k = 1; k <= n; ++k) {
                lua_rawgeti(L, i, int(k));
                // Wraps modulo 256 where Stack<uint8_t> would clamp: 300 becomes 44 and -1 becomes
                // 255. An element that is not convertible to a number counts as 0.
                out.push_back(static_cast<uint8_t>(static_cast<int64_t>(lua_tonumber(L, -1))));
                lua_pop(L, 1);
            }
        }
        return out;
    }
    static int Push(lua_State* L, const Bytes& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
        return 1;
    }
    static const char* Expected() { return "string (bytes)"; }
};

template <>
struct Stack<LuaValue> {
    static bool Is(lua_State*, int) { return true; }
    static LuaValue Get(lua_State* L, int i) { return LuaValue::FromStack(L, i); }
    static int Push(lua_State* L, const LuaValue& v) { v.Push(L); return 1; }
    static const char* Expected() { return "value"; }
};

template <>
struct Stack<LuaRef> {
    static bool Is(lua_State*, int) { return true; }
    static LuaRef Get(lua_State* L, int i) { return LuaRef(L, i); }
    static int Push(lua_State* L, const LuaRef& v) { v.Push(L); return 1; }
    static const char* Expected() { return "value"; }
};

template <>
struct Stack<LuaFunction> {
    // Nil passes, so a script may leave a callback out; the receiver has to expect a function that
    // is not there.
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
    static LuaFunction Get(lua_State* L, int i) { return LuaFunction(L, i); }
    static int Push(lua_State* L, const LuaFunction& v) { v.Push(L); return 1; }
    static const char* Expected() { return "function"; }
};

template <>
struct Stack<LuaTable> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i) || lua_isnoneornil(L, i); }
    static LuaTable Get(lua_State* L, int i) { return LuaTable(L, i); }
    static int Push(lua_State* L, const LuaTable& v) { v.Push(L); return 1; }
    static const char* Expected() { return "table"; }
};

template <class T>
struct Stack<std::optional<T>> {
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
    static std::optional<T> Get(lua_State* L, int i) {
        // Nil has to be caught before Stack<T> sees it, since some types give it a meaning of
        // their own: Stack<bool> would read it as false, and unset could not be told from false.
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Stack<T>::Get(L, i);
    }
    static int Push(lua_State* L, const std::optional<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return 1;
        }
        return Stack<T>::Push(L, *v);
    }
    static const char* Expected() { return Stack<T>::Expected(); }
};

// Arrays: Lua sequences.
template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i) || lua_isnoneornil(L, i); }
    static std::vector<T> Get(lua_State* L, int i) {
        std::vector<T> out;
        if (!lua_istable(L, i)) return out;
        int n = int(lua_objlen(L, i));
        out.reserve(n);
        for (int k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, k);
            // A wrong element becomes T{} instead of being skipped, so positions hold: {1, "x", 3}
            // read as integers gives 1, 0, 3. Nested arrays can be read at index -1 because each
            // element is popped before the next is fetched.
            if (Stack<T>::Is(L, -1)) out.push_back(Stack<T>::Get(L, -1));
            else out.push_back(T{});
            lua_pop(L, 1);
        }
        return out;
    }
    static int Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, int(v.size()), 0);
        for (size_t k = 0; k < v.size(); ++k) {
            // Must push exactly one value, or the table is no longer at -2 for lua_rawseti. An
            // element pushed as nil leaves a hole in the sequence.
            Stack<T>::Push(L, v[k]);
            lua_rawseti(L, -2, int(k + 1));
        }
        return 1;
    }
    static const char* Expected() { return "table"; }
};

// Accepts class types in general, not just registered ones. Pointers to non-classes, such as const
// char*, stay out of the object conversion below.
template <class T>
inline constexpr bool kIsBoundClass = std::is_class_v<T> && !std::is_same_v<T, std::string>;

// Native objects of bound classes; nil is nullptr, and so is a destroyed engine object.
template <class T>
struct Stack<T*, std::enable_if_t<kIsBoundClass<std::remove_const_t<T>>>> {
    using U = std::remove_const_t<T>;
    static bool Is(lua_State* L, int i) {
        void* p;
        // Nil and destroyed objects pass this test, so a bound function taking T* must be ready
        // for nullptr. Const is stripped before the lookup, so T and const T share one TypeInfo.
        return CheckObject(L, i, &TypeInfo::Of<U>(), &p) != ObjectCheck::eWrongType;
    }
    static T* Get(lua_State* L, int i) {
        void* p;
        CheckObject(L, i, &TypeInfo::Of<U>(), &p);
        return static_cast<T*>(p);
    }
    static int Push(lua_State* L, T* v) { PushObject<U>(L, const_cast<U*>(v)); return 1; }
    static const char* Expected() { return TypeInfo::Of<U>().ScriptName(); }
};

// Shared native objects (assets): the script object keeps its share while it lives.
template <class T>
struct Stack<std::shared_ptr<T>, std::enable_if_t<kIsBoundClass<T>>> {
    static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        Box* b = ToBox(L, i);
        T* p = Stack<T*>::Get(L, i);
        // An object whose box has no owner passes Is but still reads as nullptr, since there is no
        // ownership to share.
        if (!p || !b || !b->owner) return nullptr;
        return std::shared_ptr<T>(b->owner, p);  // shares the script object's ownership
    }
    static int Push(lua_State* L, const std::shared_ptr<T>& v) {
        if (!v) lua_pushnil(L);
        else PushObject(L, const_cast<std::remove_const_t<T>*>(v.get()), &TypeInfo::Of<std::remove_const_t<T>>(),
                        std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(v)));
        return 1;
    }
    static const char* Expected() { return TypeInfo::Of<T>().ScriptName(); }
};

template <class T>
struct Stack<engine::Ref<T>> {
    static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
    static engine::Ref<T> Get(lua_State* L, int i) { return engine::Ref<T>(Stack<T*>::Get(L, i)); }
    static int Push(lua_State* L, const engine::Ref<T>& v) { return Stack<T*>::Push(L, v.Get()); }
    static const char* Expected() { return Stack<T*>::Expected(); }
};

// Script functions as native callbacks (the callback-wrapper factory): the callback holds a
// reference to the function; calling it runs the function protected, and a script error
// arrives as a LuaError.
template <class R, class... A>
struct Stack<std::function<R(A...)>> {
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
    static std::function<R(A...)> Get(lua_State* L, int i) {
        // Nil gives an empty std::function, which throws std::bad_function_call if called, so test
        // it first.
        if (!lua_isfunction(L, i)) return {};
        LuaFunction f(L, i);
        return [f](A... args) -> R {
            if constexpr (std::is_void_v<R>) {
                f.Call(args...);
            } else {
                auto results = f.CallResults(args...);
                lua_State* S = f.State();
                // The state is fetched after the call, so a missing state or an empty result list
                // both end in R{}.
                if (results.empty() || !S) return R{};
                results[0].Push(S);
                // Only the first result counts, and it goes back on the stack so that Stack<R> can
                // read it. For an int callback, 5.7 gives 5 and the string "5" gives 0.
                R r = Stack<R>::Is(S, -1) ? Stack<R>::Get(S, -1) : R{};
                lua_pop(S, 1);
                return r;
            }
        };
    }
    static const char* Expected() { return "function"; }
};

// Decayed parameter type: const std::string& -> std::string, and so on.
template <class T>
using Param = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
int PushValue(lua_State* L, const T& v) {
    return Stack<Param<T>>::Push(L, v);
}
// Takes string literals too: "abc" would otherwise select the template with an array type, for
// which no Stack exists.
inline int PushValue(lua_State* L, const char* v) { return Stack<const char*>::Push(L, v); }

// A new native object handed to the scripts, which own it from now on.
template <class T>
int PushValue(lua_State* L, std::unique_ptr<T>&& v) {
    // Binds only to rvalues. Arguments of LuaFunction::Call arrive as const references, so they
    // cannot transfer ownership this way.
    if (!v) lua_pushnil(L);
    else PushOwned(L, std::move(v));
    return 1;
}

// ---- LuaFunction / LuaTable templates (need the marshalling above) ----

template <class... A>
void LuaFunction::Call(const A&... args) const {
    lua_State* L = State();
    if (!L) return;
    // Reserves room for the arguments plus four slots for the call's own values. Without a state
    // the call has already returned silently.
    if (!lua_checkstack(L, int(sizeof...(A)) + 4)) throw std::runtime_error("Lua stack overflow");
    PushForCall(L);
    (PushValue(L, args), ...);
    // The argument count is the size of the pack, so every PushValue above must leave exactly one
    // value.
    PCallOverHandler(L, int(sizeof...(A)));
}

template <class... A>
std::vector<LuaValue> LuaFunction::CallResults(const A&... args) const {
    std::vector<LuaValue> out;
    lua_State* L = State();
    if (!L) return out;
    if (!lua_checkstack(L, int(sizeof...(A)) + 4)) throw std::runtime_error("Lua stack overflow");
    const int h = lua_gettop(L) + 1;
    PushForCall(L);
    (PushValue(L, args), ...);
    PCallAt(L, h, int(sizeof...(A)), LUA_MULTRET);
    // Slot h stays below the results, which start at h + 1. With three values on the stack
    // beforehand, h is 4; two results land in 5 and 6, so n is 6 - 4 = 2, and lua_settop(3)
    // restores the old height.
    int n = lua_gettop(L) - h;
    out.reserve(n);
    for (int k = 1; k <= n; ++k) out.push_back(LuaValue::FromStack(L, h + k));
    lua_settop(L, h - 1);
    return out;
}

template <class V>
V LuaTable::Get(const char* key) const {
    lua_State* L = State();
    if (!L) return V{};
    Push(L);
    lua_getfield(L, -1, key);
    // A missing or mistyped field gives V{}, so an int field holding "12" reads as 0; asking for
    // std::optional<int> tells that apart from a real 0. V is built before the pop removes the
    // value and the table.
    V v = Stack<V>::Is(L, -1) ? Stack<V>::Get(L, -1) : V{};
    lua_pop(L, 2);
    return v;
}

}  // namespace kestrel::lua
