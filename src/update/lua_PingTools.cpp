/*
 * Exposes PingTools to Lua with one function, SetIPAdress, which falls back on the current
 * eachPingTime when a script leaves out the interval.
 */
#include "scripting/Bindings.h"
#include "update/PingTools.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(PingTools) {
    b.Class<kestrel::PingTools, engine::Behaviour>("PingTools")
        .Function("SetIPAdress", [](std::string ip, std::optional<float> interval) {
            kestrel::PingTools::SetIPAdress(ip, interval.value_or(kestrel::PingTools::eachPingTime));
        });
}

}  // namespace kestrel::lua
