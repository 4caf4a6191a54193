/*
 * Lets scripts use LuaBehaviour as a class derived from View, reaching its chunk and the two
 * animation callbacks that forward to the C++ methods.
 */
#include "engine/SceneObject.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LuaBehaviour) {
    b.Class<kestrel::LuaBehaviour, kestrel::View>("LuaBehaviour", "Kestrel")
        .Method("GetChunk", [](kestrel::LuaBehaviour& lb) { return lb.GetChunk(); })
        .Method("OnLuaAnimCb", &kestrel::LuaBehaviour::OnLuaAnimCb)
        .Method("OnLuaAnimCbEx", &kestrel::LuaBehaviour::OnLuaAnimCbEx);
}

}  // namespace kestrel::lua
