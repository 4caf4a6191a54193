#include "engine/SceneObject.h"
#include "scripting/LuaUIEventListener.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LuaUIEventListener) {
    using L = kestrel::LuaUIEventListener;
    b.StaticClass("LuaUIEventListener")
        .Function("SetDropDownValueChange", &L::SetDropDownValueChange)
        .Function("SetSliderOnValueChanged", &L::SetSliderOnValueChanged)
        .Function("SetToggleOnValueChanged", &L::SetToggleOnValueChanged)
        .Function("SetInputFiledOnValueChanged", &L::SetInputFiledOnValueChanged)
        .Function("SetOnValueChanged", &L::SetOnValueChanged)
        .Function("RemoveOnValueChanged", &L::RemoveOnValueChanged)
        .Function("SetOnClick", &L::SetOnClick)
        .Function("GetOnClick", &L::GetOnClick)
        .Function("SetOnDoubleClick", &L::SetOnDoubleClick)
        .Function("SetOnClickPoint", &L::SetOnClickPoint)
        .Function("SetOnDown", &L::SetOnDown)
        .Function("SetOnEnter", &L::SetOnEnter)
        .Function("SetOnExit", &L::SetOnExit)
        .Function("SetOnUp", &L::SetOnUp)
        .Function("SetOnSelect", &L::SetOnSelect)
        .Function("SetOnUpdateSelect", &L::SetOnUpdateSelect)
        .Function("SetOnDrag", &L::SetOnDrag)
        .Function("SetOnBeginDrag", &L::SetOnBeginDrag)
        .Function("SetOnEndDrag", &L::SetOnEndDrag)
        .Function("SetOnDrop", &L::SetOnDrop)
        .Function("SetOnPress", &L::SetOnPress)
        .Function("SetOnLongPress", &L::SetOnLongPress);
}

}  // namespace kestrel::lua
