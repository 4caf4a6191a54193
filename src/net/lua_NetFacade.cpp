/*
 * Connects Lua with the socket layer in both directions. Scripts call the two network facades and
 * the socket handle through the bindings, and the hooks they register with SetSckLuaCb are wrapped
 * as C++ callbacks that MiscCTool holds. Calls into a hook pass through GuardHook, which turns an
 * exception into a logged error and a fallback value. The send functions read byte strings
 * directly from the Lua stack, so those pointers must not be kept beyond the call.
 */
#include <any>
#include <optional>
#include <string>

#include "boot/MiscCTool.h"
#include "boot/ShellError.h"
#include "engine/Log.h"
#include "engine/ScriptErrors.h"
#include "net/Net3rdFacade.h"
#include "net/NetFacade.h"
#include "net/SocketHandle.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

namespace {

using net::Net3rdFacade;
using net::NetFacade;

// Checks that slot 1 holds a T, for raw methods, which get no checked object from the binding. The
// name is used only in the error.
template <class T>
T& Obj(lua_State* L, const char* name) {
    void* p;
    if (CheckObject(L, 1, &TypeInfo::Of<T>(), &p) != ObjectCheck::eOk) ThrowArgError(L, 1, name);
    return *static_cast<T*>(p);
}

// Stricter than Lua's own conversion: a numeric string such as "5" is refused.
int CheckInt(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) ThrowArgError(L, idx, "number");
    return Stack<int>::Get(L, idx);
}

// A byte-array argument read in place: nil gives no data.
struct RawBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Tells nil from an empty string, since both have size 0.
    bool bPresent = false;
};
// The data pointer belongs to the Lua string and holds only while that string stays at idx.
// Numbers are refused, because lua_tolstring would replace them on the stack with their text.
RawBytes CheckBytes(lua_State* L, int idx) {
    RawBytes b;
    if (lua_isnoneornil(L, idx)) return b;
    if (lua_type(L, idx) != LUA_TSTRING) ThrowArgError(L, idx, "string (bytes)");
    b.data = reinterpret_cast<const uint8_t*>(lua_tolstring(L, idx, &b.size));
    b.bPresent = true;
    return b;
}

// The socket (or a script value passed by a script's own call) as the hooks receive it.
void PushSocket(lua_State* L, const std::any& sck) {
    // The pointer form of any_cast gives null on a type mismatch and does not throw, so the types
    // can be tried in turn. Exactly one value is pushed on each path, which the argument count in
    // SocketHook relies on.
    if (auto* h = std::any_cast<std::shared_ptr<net::SocketHandle>>(&sck)) PushShared(L, *h);
    else if (auto* r = std::any_cast<LuaRef>(&sck)) r->Push(L);
    else lua_pushnil(L);
}

// Every socket hook runs on the main thread (the socket clients call them there). A hook that
// fails is logged and the connection goes on as if it were absent.
template <class Call>
auto GuardHook(const char* name, Call&& call, decltype(call()) fallback) {
    // Only exceptions derived from std::exception are caught. The fallback has the type of the
    // call's result, so both returns agree.
    try {
        return call();
    } catch (const std::exception& e) {
        engine::ScriptErrors::Report(std::string("MiscCTool.") + name + ": the script hook failed", e.what());
        return fallback;
    }
}

MiscCTool::SckCallback SocketHook(const char* name, LuaFunction f) {
    // An absent Lua function gives an empty callback, not a wrapper that would fail when called.
    if (!f) return {};
    // The name is captured as a bare pointer, so it must outlive the callback; the callers pass
    // string literals. The captured f keeps its own handle on the script function.
    return [name, f](const std::any& sck, const std::string& tag) {
        GuardHook(name, [&] {
            lua_State* L = f.State();
            // Without a Lua state the hook is skipped silently. The 0 is there only to give
            // GuardHook a result.
            if (!L) return 0;
            // The hook is called from C++ at an unknown stack depth, and the function and its two
            // arguments need three slots.
            if (!lua_checkstack(L, 4)) throw std::runtime_error("Lua stack overflow");
            f.Push(L);
            PushSocket(L, sck);
            lua_pushlstring(L, tag.data(), tag.size());
            // Two arguments and no results; the function has to lie below its arguments, hence the
            // order of the pushes.
            LuaFunction::PCall(L, 2, 0);
            return 0;
        }, 0);
    };
}

}  // namespace

KESTREL_LUA_BINDING(NetFacade) {
    b.Class<net::SocketHandle>("SocketHandle")
        .Method("SetNoDelay", &net::SocketHandle::SetNoDelay)
        .Method("SetKeepAlive", &net::SocketHandle::SetKeepAlive)
        .Method("SetReceiveBufferSize", &net::SocketHandle::SetReceiveBufferSize)
        .Method("SetSendBufferSize", &net::SocketHandle::SetSendBufferSize)
        .Property("tag", [](net::SocketHandle& h) { return h.GetTag(); });

    // The socket hooks of MiscCTool: set by the scripts, called by the socket clients.
    b.StaticClass("MiscCTool")
        .Function("SetSckLuaCb", [](LuaFunction inited, LuaFunction connected, LuaFunction revMode) {
            // Stays empty when the script gives no revMode function.
            MiscCTool::SckModeCallback mode;
            if (revMode)
                mode = [revMode](const std::string& tag) {
                    return GuardHook("GetSckRevMode", [&] {
                        auto r = revMode.CallResults(tag);
                        // Only a number as first result counts, cut to an integer (1.9 gives 1).
                        // No result, another type or a failing hook gives 0, which
                        // TcpSession::StartReceive takes as asynchronous receiving.
                        return !r.empty() && r[0].IsNumber() ? int(r[0].AsNumber()) : 0;
                    }, 0);
                };
            MiscCTool::SetSckLuaCb(SocketHook("OnInitedSck", inited), SocketHook("OnConnectSck", connected), std::move(mode));
        })
        .Function("OnInitedSck", [](LuaRef sck, std::string tag) { MiscCTool::OnInitedSck(std::any(sck), tag); })
        .Function("OnConnectSck", [](LuaRef sck, std::string tag) { MiscCTool::OnConnectSck(std::any(sck), tag); })
        // A script's own call hands its value to the hook as it is; the shell hands a SocketHandle.
        .Forms("SetSckLuaCb", {"(initedCb?: fun(sck: SocketHandle, tag: string), connectedCb?: fun(sck: SocketHandle, tag: string), "
                               "revMode?: fun(tag: string): integer)"})
        .Forms("OnInitedSck", {"(sck: SocketHandle, tag: string)"})
        .Forms("OnConnectSck", {"(sck: SocketHandle, tag: string)"});

    b.Class<NetFacade>("NetFacade")
        .StaticProperty("Inst", [] { return &NetFacade::Inst(); })
        .StaticField("bDestroy", &NetFacade::bDestroy)
        .Method("Connect", [](NetFacade& f, int n, std::string host, int port, std::optional<std::string> enc) {
            f.Connect(n, host, port, enc);
        })
        .Method("Disconnect", &NetFacade::Disconnect)
        .Method("Close", &NetFacade::Close)
        .Method("IsConnected", &NetFacade::IsConnected)
        // SendData(n, main, sub, pData, wDataSize): pData a string of raw bytes or nil.
        .RawMethod("SendData", [](lua_State* L) {
            NetFacade& f = Obj<NetFacade>(L, "NetFacade");
            // Slot 1 is the facade itself, so the script's first argument is in slot 2.
            int n = CheckInt(L, 2), main = CheckInt(L, 3), sub = CheckInt(L, 4);
            RawBytes data = CheckBytes(L, 5);
            int size = CheckInt(L, 6);
            // Passes both the string's real length and the size the script stated, along with
            // whether there was any data, so nil and "" remain distinct.
            f.SendData(n, main, sub, data.data, data.size, data.bPresent, size);
            return 0;
        })
        .Forms("SendData", {"(n: integer, main: integer, sub: integer, data?: string, size: integer)"})
        .Method("AddMsg", [](NetFacade& f, int evtId, int n, std::optional<Bytes> data) { f.AddMsg(evtId, n, data); })
        .Function("OnClose", [](int evtId, int n, std::optional<Bytes> data) { NetFacade::OnClose(evtId, n, data); });

    b.Class<Net3rdFacade>("Net3rdFacade")
        .StaticProperty("Inst", [] { return &Net3rdFacade::Inst(); })
        .Method("SwitchWay", &Net3rdFacade::SwitchWay)
        .Method("Connect", [](Net3rdFacade& f, std::string host, int port) { return f.Connect(host, port); })
        .Method("Request", [](Net3rdFacade& f, std::string msg) { return f.Request(msg); })
        // Send(data, size) sends type 0; Send(cmd, data, size) the low 8 bits of cmd.
        .RawMethod("Send", [](lua_State* L) {
            Net3rdFacade& f = Obj<Net3rdFacade>(L, "Net3rdFacade");
            // The count includes the facade, so (data, size) makes 3 and (cmd, data, size) makes
            // 4. A trailing nil counts too: Send(data, size, nil) is taken as the second form and
            // fails because cmd is a string.
            int top = lua_gettop(L);
            if (top == 3) {
                RawBytes data = CheckBytes(L, 2);
                // The size is checked before Send is entered, so a bad one sends nothing.
                f.Send(data.data, data.size, CheckInt(L, 3));
            } else if (top == 4) {
                int cmd = CheckInt(L, 2);
                RawBytes data = CheckBytes(L, 3);
                f.Send(cmd, data.data, data.size, CheckInt(L, 4));
            } else {
                throw ShellError("Net3rdFacade.Send: takes (data, size) or (cmd, data, size)");
            }
            return 0;
        })
        .Forms("Send", {"(data: string, size: integer)", "(cmd: integer, data: string, size: integer)"})
        .Method("IsConnected", &Net3rdFacade::IsConnected)
        .Method("Close", &Net3rdFacade::Close);
}

}  // namespace kestrel::lua
