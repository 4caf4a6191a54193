#pragma once
#include <string>

#include "lua/LuaRef.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

// The scripts' one entry point for UI input: adds (or reuses) the listener components on an
// object and stores the script functions in them. A nil or destroyed object raises an error.
class LuaUIEventListener {
public:
    static void SetOnClick(engine::SceneObject* go, lua::LuaFunction func);
    // The object's click function, or nil without a click listener.
    static lua::LuaFunction GetOnClick(engine::SceneObject* go);
    static void SetOnDoubleClick(engine::SceneObject* go, lua::LuaFunction func, int intervalTime);
    static void SetOnClickPoint(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnDown(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnEnter(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnExit(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnUp(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnSelect(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnUpdateSelect(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnDrop(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnPress(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnLongPress(engine::SceneObject* go, lua::LuaFunction func, float interval);
    static void SetOnDrag(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnBeginDrag(engine::SceneObject* go, lua::LuaFunction func);
    static void SetOnEndDrag(engine::SceneObject* go, lua::LuaFunction func);

    // The control's value-changed listeners are all replaced by the object's relay.
    static void SetDropDownValueChange(engine::SceneObject* go, lua::LuaFunction func);
    static void SetSliderOnValueChanged(engine::SceneObject* go, lua::LuaFunction func);
    static void SetToggleOnValueChanged(engine::SceneObject* go, lua::LuaFunction func);
    static void SetInputFiledOnValueChanged(engine::SceneObject* go, lua::LuaFunction func);
    // The scroll view keeps its other listeners; the relay is added once.
    static void SetOnValueChanged(engine::SceneObject* go, lua::LuaFunction func);
    static void RemoveOnValueChanged(engine::SceneObject* go);
};

}  // namespace kestrel
