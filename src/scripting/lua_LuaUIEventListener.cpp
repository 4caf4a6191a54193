/*
 * Gives scripts one static table for hooking handlers to UI objects. Each declared form takes the
 * scene object first and, for the setters, the handler second; two of them add a timing argument.
 * The first block of entries ties script names to the C++ functions, and the second describes the
 * handler's arguments to script authors.
 */
#include "engine/SceneObject.h"
#include "scripting/LuaUIEventListener.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// A new event needs an entry in both blocks under the same name: Function makes it callable, while
// Forms only declares its signature.
KESTREL_LUA_BINDING(LuaUIEventListener) {
    using L = kestrel::LuaUIEventListener;
    // The handler's arguments depend on the event. Value changes pass the new value, such as an
    // integer index for a drop-down or a boolean for a toggle. Down, up, drop and the drag events
    // pass PointerEventData, whereas click, enter, exit and select pass the object itself.
    // SetOnPress adds a pressed flag and SetOnLongPress an integer phase. SetOnDoubleClick
    // declares its interval as an integer but SetOnLongPress as a number, and GetOnClick may
    // return nil.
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
        .Function("SetOnLongPress", &L::SetOnLongPress)
        // What each handler is called with.
        .Forms("SetDropDownValueChange", {"(go: SceneObject, handler: fun(index: integer))"})
        .Forms("SetSliderOnValueChanged", {"(go: SceneObject, handler: fun(value: number))"})
        .Forms("SetToggleOnValueChanged", {"(go: SceneObject, handler: fun(isOn: boolean))"})
        .Forms("SetInputFiledOnValueChanged", {"(go: SceneObject, handler: fun(text: string))"})
        .Forms("SetOnValueChanged", {"(go: SceneObject, handler: fun(position: {x: number, y: number}))"})
        .Forms("SetOnClick", {"(go: SceneObject, handler: fun(go: SceneObject))"})
        .Forms("GetOnClick", {"(go: SceneObject): fun(go: SceneObject)?"})
        .Forms("SetOnDoubleClick", {"(go: SceneObject, handler: fun(go: SceneObject), intervalTime: integer)"})
        .Forms("SetOnClickPoint", {"(go: SceneObject, handler: fun(position: {x: number, y: number}))"})
        .Forms("SetOnDown", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnUp", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnDrop", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnDrag", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnBeginDrag", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnEndDrag", {"(go: SceneObject, handler: fun(data: PointerEventData))"})
        .Forms("SetOnEnter", {"(go: SceneObject, handler: fun(go: SceneObject))"})
        .Forms("SetOnExit", {"(go: SceneObject, handler: fun(go: SceneObject))"})
        .Forms("SetOnSelect", {"(go: SceneObject, handler: fun(go: SceneObject))"})
        .Forms("SetOnUpdateSelect", {"(go: SceneObject, handler: fun(go: SceneObject))"})
        .Forms("SetOnPress", {"(go: SceneObject, handler: fun(go: SceneObject, pressed: boolean))"})
        .Forms("SetOnLongPress", {"(go: SceneObject, handler: fun(go: SceneObject, phase: integer), interval: number)"});
}

}  // namespace kestrel::lua
