/*
 * Lets scripts attach functions to UI objects. A setter checks the object, finds or adds the
 * listener component for that kind of event and stores the function in it. Clicks and drags go
 * through UIClickLisnter and UIDragListener, which are linked to each other when both are present.
 * Value changes go from the control's own event to UIValueChangeEvent, which is subscribed here.
 * Dropdown, slider, toggle and input field lose their other listeners in the process, while a
 * scroll view keeps them.
 */
#include "scripting/LuaUIEventListener.h"

#include "boot/ShellError.h"
#include "engine/Dropdown.h"
#include "engine/InputField.h"
#include "engine/SceneObject.h"
#include "engine/ScrollRect.h"
#include "engine/Slider.h"
#include "engine/Toggle.h"
#include "scripting/UIClickLisnter.h"
#include "scripting/UIDragListener.h"
#include "scripting/UIValueChangeEvent.h"

namespace kestrel {

namespace {
// Turns a null object into a ShellError before anything is touched; `op` only names the operation
// in the message.
engine::SceneObject& Target(engine::SceneObject* go, const char* op) {
    if (!go) throw ShellError(std::string("LuaUIEventListener.") + op + ": the object is nil or destroyed");
    return *go;
}

// The object's component of that kind, added when there is none.
template <class T>
T& Ensure(engine::SceneObject& go) {
    // Reusing the component keeps the functions already set on it for other events.
    if (auto* t = go.GetComponent<T>()) return *t;
    return *go.AddComponent<T>();
}

// The member pointer picks the slot to write, so one body serves the plain click setters. The
// listener is added even when func is empty.
void SetClick(engine::SceneObject* go, const char* op, lua::LuaFunction UIClickLisnter::*field, lua::LuaFunction func) {
    Ensure<UIClickLisnter>(Target(go, op)).*field = std::move(func);
}

// The relay with its function set, and the control whose listeners it takes over.
template <class Control>
std::pair<UIValueChangeEvent*, Control*> Relay(engine::SceneObject* go, const char* op, lua::LuaFunction func) {
    engine::SceneObject& o = Target(go, op);
    auto& relay = Ensure<UIValueChangeEvent>(o);
    relay.SetLuaFunc(std::move(func));
    auto* control = o.GetComponent<Control>();
    // The relay and its function are already in place at this point and stay there when the error
    // is raised.
    if (!control) throw ShellError(std::string("LuaUIEventListener.") + op + ": " + o.GetPath() + " has no " + Control::kTypeName);
    // Without this, setting a function twice would leave two relay listeners and call the script
    // twice for one change. Listeners added by other code go as well.
    control->OnValueChanged().RemoveAllListeners();
    return {&relay, control};
}

// V is the value type of the control's event and must match the relay method: a Slider gives a
// float to OnFloat.
template <class Control, class V>
void RelayTo(engine::SceneObject* go, const char* op, lua::LuaFunction func, void (UIValueChangeEvent::*on)(V)) {
    auto [relay, control] = Relay<Control>(go, op, std::move(func));
    // The listener belongs to the control, not to the relay, so it holds a Ref and checks it at
    // each change instead of keeping a raw pointer.
    engine::Ref<UIValueChangeEvent> r(relay);
    control->OnValueChanged().AddListener([r, on](V v) {
        if (auto* p = r.Get()) (p->*on)(v);
    });
}
}  // namespace

void LuaUIEventListener::SetOnClick(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnClick", &UIClickLisnter::onClick, std::move(f)); }

// Reads without adding a listener; an object that has none gives an empty function.
lua::LuaFunction LuaUIEventListener::GetOnClick(engine::SceneObject* go) {
    auto* l = Target(go, "GetOnClick").GetComponent<UIClickLisnter>();
    return l ? l->onClick : lua::LuaFunction();
}

// The interval is kept on the listener beside the function, so each call overwrites both.
void LuaUIEventListener::SetOnDoubleClick(engine::SceneObject* go, lua::LuaFunction f, int intervalTime) {
    auto& l = Ensure<UIClickLisnter>(Target(go, "SetOnDoubleClick"));
    l.onDoubleClick = std::move(f);
    l.doubleClickInterval = intervalTime;
}

void LuaUIEventListener::SetOnClickPoint(engine::SceneObject* go, lua::LuaFunction f) {
    auto& o = Target(go, "SetOnClickPoint");
    auto& l = Ensure<UIClickLisnter>(o);
    l.onClickPoint = std::move(f);
    // Links only a drag listener that already exists. When it is added later, SetOnDrag makes the
    // link, so the two setters can be called in either order.
    if (auto* drag = o.GetComponent<UIDragListener>()) l.dragListner = engine::Ref<UIDragListener>(drag);
}

void LuaUIEventListener::SetOnDown(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnDown", &UIClickLisnter::onDown, std::move(f)); }
void LuaUIEventListener::SetOnEnter(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnEnter", &UIClickLisnter::onEnter, std::move(f)); }
void LuaUIEventListener::SetOnExit(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnExit", &UIClickLisnter::onExit, std::move(f)); }
void LuaUIEventListener::SetOnUp(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnUp", &UIClickLisnter::onUp, std::move(f)); }
void LuaUIEventListener::SetOnSelect(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnSelect", &UIClickLisnter::onSelect, std::move(f)); }
void LuaUIEventListener::SetOnUpdateSelect(engine::SceneObject* go, lua::LuaFunction f) {
    SetClick(go, "SetOnUpdateSelect", &UIClickLisnter::onUpdateSelect, std::move(f));
}
void LuaUIEventListener::SetOnDrop(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnDrop", &UIClickLisnter::onDrop, std::move(f)); }
void LuaUIEventListener::SetOnPress(engine::SceneObject* go, lua::LuaFunction f) { SetClick(go, "SetOnPress", &UIClickLisnter::onPress, std::move(f)); }

void LuaUIEventListener::SetOnLongPress(engine::SceneObject* go, lua::LuaFunction f, float interval) {
    auto& l = Ensure<UIClickLisnter>(Target(go, "SetOnLongPress"));
    l.onLongPress = std::move(f);
    l.longPressInterval = interval;
}

void LuaUIEventListener::SetOnDrag(engine::SceneObject* go, lua::LuaFunction f) {
    auto& o = Target(go, "SetOnDrag");
    auto& d = Ensure<UIDragListener>(o);
    if (auto* click = o.GetComponent<UIClickLisnter>()) click->dragListner = engine::Ref<UIDragListener>(&d);
    d.onDrag = std::move(f);
}

// Adds the drag listener if needed but does not link it to a click listener, as SetOnDrag does.
void LuaUIEventListener::SetOnBeginDrag(engine::SceneObject* go, lua::LuaFunction f) {
    Ensure<UIDragListener>(Target(go, "SetOnBeginDrag")).onBeginDrag = std::move(f);
}

void LuaUIEventListener::SetOnEndDrag(engine::SceneObject* go, lua::LuaFunction f) {
    Ensure<UIDragListener>(Target(go, "SetOnEndDrag")).onEndDrag = std::move(f);
}

void LuaUIEventListener::SetDropDownValueChange(engine::SceneObject* go, lua::LuaFunction f) {
    RelayTo<engine::Dropdown, int>(go, "SetDropDownValueChange", std::move(f), &UIValueChangeEvent::OnInt);
}

void LuaUIEventListener::SetSliderOnValueChanged(engine::SceneObject* go, lua::LuaFunction f) {
    RelayTo<engine::Slider, float>(go, "SetSliderOnValueChanged", std::move(f), &UIValueChangeEvent::OnFloat);
}

void LuaUIEventListener::SetToggleOnValueChanged(engine::SceneObject* go, lua::LuaFunction f) {
    RelayTo<engine::Toggle, bool>(go, "SetToggleOnValueChanged", std::move(f), &UIValueChangeEvent::OnBool);
}

void LuaUIEventListener::SetInputFiledOnValueChanged(engine::SceneObject* go, lua::LuaFunction f) {
    RelayTo<engine::InputField, std::string>(go, "SetInputFiledOnValueChanged", std::move(f), &UIValueChangeEvent::OnText);
}

void LuaUIEventListener::SetOnValueChanged(engine::SceneObject* go, lua::LuaFunction f) {
    auto& o = Target(go, "SetOnValueChanged");
    auto& relay = Ensure<UIValueChangeEvent>(o);
    relay.SetLuaFunc(std::move(f));
    auto* scroll = o.GetComponent<engine::ScrollRect>();
    // Unlike the four setters above, this one does not demand a control: without a ScrollRect the
    // function is just stored on the relay.
    if (!scroll) return;
    // Removes only the listener that an earlier call added, found by its stored id, so a second
    // call does not relay twice. An id of 0 means that none is attached.
    if (relay.scrollListenerId) scroll->OnValueChanged().RemoveListener(relay.scrollListenerId);
    engine::Ref<UIValueChangeEvent> r(&relay);
    relay.scrollListenerId = scroll->OnValueChanged().AddListener([r](engine::Vector2 v) {
        if (auto* p = r.Get()) p->OnVector2(v);
    });
}

// Clears all listeners of the scroll view, including those of other code. The id goes back to 0
// because its listener is gone and the next SetOnValueChanged must not remove it again. The relay
// and its function stay, and an object without a ScrollRect is left as it is.
void LuaUIEventListener::RemoveOnValueChanged(engine::SceneObject* go) {
    auto& o = Target(go, "RemoveOnValueChanged");
    if (auto* scroll = o.GetComponent<engine::ScrollRect>()) {
        scroll->OnValueChanged().RemoveAllListeners();
        if (auto* relay = o.GetComponent<UIValueChangeEvent>()) relay->scrollListenerId = 0;
    }
}

}  // namespace kestrel
