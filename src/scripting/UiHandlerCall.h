#pragma once
// How the UI listeners call into the scripts.
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/PointerEventData.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"
#include "lua/engine/EngineStack.h"

namespace kestrel {

// Calls a script handler of a UI listener if it is set; a script error is logged with the
// object and the handler's name and ends only this call.
template <class... A>
void CallUiHandler(const engine::Component& owner, const char* what, const lua::LuaFunction& fn, const A&... args) {
    if (!fn) return;
    try {
        fn.Call(args...);
    } catch (const std::exception& e) {
        lua::LogScriptError(owner.GetObjectName() + " " + what, e.what());
    }
}

// The event data as the scripts get it: a copy of their own, so a handler may keep it.
inline std::shared_ptr<engine::PointerEventData> ScriptEventData(const engine::PointerEventData& e) {
    return std::make_shared<engine::PointerEventData>(e);
}

}  // namespace kestrel
