/*
 * Passes animation events on to a LuaBehaviour. Start picks the receiver and the default caller,
 * and OnAnimationEvent sends an event to one of two forwarders by its function name.
 */
#include "scripting/AnimLuaCb.h"

#include "engine/SceneObject.h"
#include "scripting/LuaBehaviour.h"

namespace kestrel {

void AnimLuaCb::Start() {
    // The search begins at this object, so the nearest LuaBehaviour wins. It replaces one given
    // earlier through SetLb, which remains when the search finds none.
    for (engine::SceneObject* o = &GetSceneObject(); o; o = o->GetParent())
        if (auto* b = o->GetComponent<LuaBehaviour>()) {
            lb = engine::Ref<LuaBehaviour>(b);
            break;
        }
    if (!caller) caller = engine::Ref<engine::SceneObject>(&GetSceneObject());
}

void AnimLuaCb::SetLb(LuaBehaviour* behaviour) { lb = engine::Ref<LuaBehaviour>(behaviour); }

void AnimLuaCb::OnLuaAnimCb(const std::string& param) {
    if (auto* b = lb.Get()) b->OnLuaAnimCb(param);
}

void AnimLuaCb::OnLuaAnimCbEx(const std::string& param) {
    if (auto* b = lb.Get()) b->OnLuaAnimCbEx(caller.Get(), param);
}

bool AnimLuaCb::OnAnimationEvent(const engine::AnimationEvent& e) {
    if (e.functionName == "OnLuaAnimCb") OnLuaAnimCb(e.stringParameter);
    else if (e.functionName == "OnLuaAnimCbEx") OnLuaAnimCbEx(e.stringParameter);
    else return false;
    // Reported as handled even when lb is not set and the call went nowhere.
    return true;
}

}  // namespace kestrel
