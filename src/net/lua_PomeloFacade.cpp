/*
 * Exposes PomeloFacade to Lua as a class derived from engine::Behaviour, reached through Inst,
 * with its connection, event and request methods; RegEvent and Request go through lambdas that own
 * a copy of the script's text for the length of the call.
 */
#include "lua/LuaState.h"
#include "net/PomeloFacade.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(PomeloFacade) {
    using P = kestrel::PomeloFacade;
    b.Class<P, engine::Behaviour>("PomeloFacade")
        .StaticProperty("Inst", [] { return P::Inst(); })
        .Method("RegEvent", [](P& p, int evtId, std::string name) { p.RegEvent(evtId, std::move(name)); })
        .Method("GetEvtName", &P::GetEvtName)
        .Method("Connect", &P::Connect)
        .Method("Disconnect", &P::Disconnect)
        .Method("IsConnected", &P::IsConnected)
        .Method("On", &P::On)
        .Method("CancelOn", &P::CancelOn)
        // Request(routeId[, msg]): msg a JSON object's text; nil or "" for {}.
        .Method("Request", [](P& p, int routeId, std::string msg) { return p.Request(routeId, msg); });
}

}  // namespace kestrel::lua
