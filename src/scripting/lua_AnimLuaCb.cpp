/*
 * Lets scripts use AnimLuaCb as a class derived from engine::Behaviour; assigning caller wraps the
 * raw object pointer in an engine::Ref before it is stored.
 */
#include "engine/SceneObject.h"
#include "scripting/AnimLuaCb.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(AnimLuaCb) {
    b.Class<kestrel::AnimLuaCb, engine::Behaviour>("AnimLuaCb")
        .Method("SetLb", &kestrel::AnimLuaCb::SetLb)
        .Property("caller", [](kestrel::AnimLuaCb& a) { return a.caller; },
                  [](kestrel::AnimLuaCb& a, engine::SceneObject* o) { a.caller = engine::Ref<engine::SceneObject>(o); });
}

}  // namespace kestrel::lua
