/*
 * Lets Lua scripts send on the event bus and register functions as its handlers. On the way out
 * ToEventValue turns stack values into bus values; on the way in ScriptHandler::Call rebuilds the
 * array with PushEventValue and runs the script function. Tables, functions and other script
 * objects cross as references held by a LuaEventObject. Registering and unregistering both go
 * through MakeHandler, which must give the same function and owner the same identity, or a handler
 * could not be removed.
 */
#include <cmath>

#include "facades/EventManager.h"
#include "scripting/Bindings.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

namespace {

// A script value (table, function, object) travelling on the bus.
class LuaEventObject : public EventObject {
public:
    explicit LuaEventObject(LuaRef r) : ref(std::move(r)) {}
    LuaRef ref;
};

EventValue ToEventValue(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return EventValue(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER: {
            double d = lua_tonumber(L, idx);
            // Whole numbers travel as integers, so 3.0 becomes 3 while 2.5 stays a double. The
            // bound keeps the cast inside the range of long long; infinity fails it, and NaN fails
            // the floor comparison.
            if (std::floor(d) == d && std::fabs(d) < 9.2e18) return EventValue(static_cast<long long>(d));
            return EventValue(d);
        }
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            // The explicit length keeps zero bytes inside a Lua string.
            return EventValue(std::string(s, n));
        }
        default: return EventValue(std::shared_ptr<EventObject>(std::make_shared<LuaEventObject>(LuaRef(L, idx))));
    }
}

void PushEventValue(lua_State* L, const EventValue& v) {
    switch (v.GetKind()) {
        case EventValue::eNull: lua_pushnil(L); break;
        case EventValue::eBool: lua_pushboolean(L, v.AsBool()); break;
        case EventValue::eInt: lua_pushnumber(L, lua_Number(v.AsInt())); break;
        case EventValue::eFloat: lua_pushnumber(L, v.AsFloat()); break;
        case EventValue::eDouble: lua_pushnumber(L, v.AsDouble()); break;
        case EventValue::eText: lua_pushlstring(L, v.AsText().data(), v.AsText().size()); break;
        case EventValue::eBytes:
            if (v.AsBytes()) lua_pushlstring(L, reinterpret_cast<const char*>(v.AsBytes()->data()), v.AsBytes()->size());
            else lua_pushnil(L);
            break;
        case EventValue::eObject:
            // A registry reference has meaning only in the VM that made it, so an object from
            // another VM, or one that did not come from a script, arrives as nil.
            if (auto* o = dynamic_cast<LuaEventObject*>(v.AsObject().get()); o && o->ref.State() == L) o->ref.Push(L);
            else lua_pushnil(L);
            break;
    }
}

// A script handler: fn(args) or fn(self, args) with the value array as a Lua sequence. Its
// identity is (VM or self table, function), so registering the same function again is a no-op
// and UnRegister with the same function removes it. The handler holds the VM and its registry
// slots itself: a Send checks the VM once, pushes the VM's traceback handler, the function,
// self and the array, and calls.
struct ScriptHandler {
    std::shared_ptr<VmCore> vm;
    int fn = LUA_NOREF;
    int self = LUA_NOREF;
    ~ScriptHandler() {
        // A closed VM took its registry with it, so there are no slots left to release.
        if (!vm->L) return;
        luaL_unref(vm->L, LUA_REGISTRYINDEX, fn);
        if (self != LUA_NOREF) luaL_unref(vm->L, LUA_REGISTRYINDEX, self);
    }

    static void Call(const void* data, EventArgs& args) {
        const auto& h = *static_cast<const ScriptHandler*>(data);
        lua_State* S = h.vm->L;
        if (!S) return;  // the VM is gone
        // Five slots cover the deepest point: the traceback handler, the function, self, the array
        // and the value being stored in it.
        if (!lua_checkstack(S, 5)) throw std::runtime_error("Lua stack overflow");
        LuaFunction::PushHandler(S, *h.vm);
        lua_rawgeti(S, LUA_REGISTRYINDEX, h.fn);
        int nargs = 1;
        if (h.self != LUA_NOREF) {
            lua_rawgeti(S, LUA_REGISTRYINDEX, h.self);
            ++nargs;
        }
        // The table is built anew for each call, so a script that assigns to its elements does not
        // change args for other handlers.
        lua_createtable(S, int(args.size()), 0);
        for (size_t i = 0; i < args.size(); ++i) {
            PushEventValue(S, args[i]);
            // Lua sequences start at 1, so args[0] lands at index 1. A null value leaves a hole,
            // which makes the length operator unreliable on such an array.
            lua_rawseti(S, -2, int(i + 1));
        }
        LuaFunction::PCallOverHandler(S, nargs);
    }
};

// Builds the handler and its identity from the addresses of the function and the owner. The
// registry slots keep both objects alive while the handler exists, so their addresses can't be
// reused by other objects in the meantime.
EventHandler_mgr MakeHandler(lua_State* L, int fnIdx, int selfIdx) {
    const bool bSelf = !lua_isnoneornil(L, selfIdx);
    // Without an owner the VM core stands in as target, so the same function registered with and
    // without an owner counts as two handlers.
    const void* target = bSelf ? lua_topointer(L, selfIdx) : static_cast<const void*>(LuaState::From(L)->Core().get());
    const void* operation = lua_topointer(L, fnIdx);
    auto h = std::make_shared<ScriptHandler>();
    h->vm = LuaState::From(L)->Core();
    lua_pushvalue(L, fnIdx);
    // luaL_ref pops the copy pushed above, which leaves the caller's stack as it was.
    h->fn = luaL_ref(L, LUA_REGISTRYINDEX);
    if (bSelf) {
        lua_pushvalue(L, selfIdx);
        h->self = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    return EventHandler_mgr(target, operation, &ScriptHandler::Call, std::move(h));
}

int CheckId(lua_State* L, int idx) {
    // The type is tested first because lua_tonumber would also accept a string such as "16". A
    // fractional id is cut, so 16.7 becomes 16.
    if (lua_type(L, idx) != LUA_TNUMBER) ThrowArgError(L, idx, "number");
    return int(lua_tonumber(L, idx));
}

EventManager& Bus(lua_State* L) {
    void* p;
    if (CheckObject(L, 1, &TypeInfo::Of<EventManager>(), &p) != ObjectCheck::eOk) ThrowArgError(L, 1, "EventManager");
    return *static_cast<EventManager*>(p);
}

}  // namespace

KESTREL_LUA_BINDING(EventManager) {
    b.Class<kestrel::EventManager>("EventManager")
        .StaticProperty("Inst", [] { return &kestrel::EventManager::Inst(); })
        // Send(id, a, b, c): the values after the id are gathered into the array.
        .RawMethod("Send", [](lua_State* L) {
            EventManager& bus = Bus(L);
            int id = CheckId(L, 2);
            EventArgs args;
            int top = lua_gettop(L);
            // Slots 1 and 2 hold the bus and the id. Send(id) alone therefore sends an empty
            // array, and an explicit trailing nil still counts as a value.
            args.reserve(top > 2 ? top - 2 : 0);
            for (int i = 3; i <= top; ++i) args.push_back(ToEventValue(L, i));
            bus.Send(id, args);
            return 0;
        })
        .RawMethod("_Register", [](lua_State* L) {
            EventManager& bus = Bus(L);
            int id = CheckId(L, 2);
            if (lua_isnoneornil(L, 3)) return 0;  // a null handler changes nothing
            if (!lua_isfunction(L, 3)) ThrowArgError(L, 3, "function");
            bus.Register(id, MakeHandler(L, 3, 4));
            return 0;
        })
        .RawMethod("UnRegister", [](lua_State* L) {
            EventManager& bus = Bus(L);
            int id = CheckId(L, 2);
            if (!lua_isfunction(L, 3)) return 0;
            // This handler serves as a key to find the registered one; its own registry slots are
            // released when its last holder lets go.
            bus.UnRegister(id, MakeHandler(L, 3, 4));
            return 0;
        })
        .Method("Clear", &kestrel::EventManager::Clear)
        .Forms("Send", {"(id: integer, ...: any)"})
        .Forms("_Register", {"(id: integer, handler: fun(args: table))", "(id: integer, handler: fun(owner: any, args: table), owner: any)"})
        .Forms("UnRegister", {"(id: integer, handler: fun(args: table))", "(id: integer, handler: fun(owner: any, args: table), owner: any)"});
}

}  // namespace kestrel::lua
