/*
 * Turns pointer events into script calls and keeps the state for two timed gestures. A press and
 * release drive the long-press phases, with Update supplying the repeats in between. A click is
 * either reported at once or held in m_firstTime while the WaitFoResetTime routine waits for a
 * second one. Script errors are caught inside CallUiHandler, so the state changes after a call
 * still take place.
 */
#include "scripting/UIClickLisnter.h"

#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "scripting/UIDragListener.h"
#include "scripting/UiHandlerCall.h"

namespace kestrel {

void UIClickLisnter::OnPointerDown(engine::PointerEventData& e) {
    CallUiHandler(*this, "onDown", onDown, ScriptEventData(e));
    CallUiHandler(*this, "onPress", onPress, &GetSceneObject(), true);
    // Tested only after onDown and onPress have run, so a long-press function set by one of them
    // already gets phase 1.
    if (onLongPress) {
        mDownTime = float(engine::Time::GetTime());
        isPress = true;
        CallUiHandler(*this, "onLongPress", onLongPress, &GetSceneObject(), 1);
    }
}

void UIClickLisnter::OnPointerUp(engine::PointerEventData& e) {
    CallUiHandler(*this, "onUp", onUp, ScriptEventData(e));
    CallUiHandler(*this, "onPress", onPress, &GetSceneObject(), false);
    if (onLongPress) {
        isPress = false;
        CallUiHandler(*this, "onLongPress", onLongPress, &GetSceneObject(), 3);
    }
}

void UIClickLisnter::Update() {
    if (!isPress || !onLongPress) return;
    const float now = float(engine::Time::GetTime());
    // Before the first press mDownTime is the largest float, so the difference is hugely negative
    // and nothing repeats although isPress starts as true.
    if ((now - mDownTime) * 1000 > longPressInterval) {
        // Counting restarts from this frame: with 1000 ms and a press at 5.00, a repeat at 6.02
        // puts the next one after 7.02. A long frame gives one repeat, not several.
        mDownTime = now;
        CallUiHandler(*this, "onLongPress", onLongPress, &GetSceneObject(), 2);
    }
}

void UIClickLisnter::OnPointerClick(engine::PointerEventData& e) {
    if (auto* drag = dragListner.Get(); drag && drag->GetIsDraging()) return;
    if (!onDoubleClick || shieldDoubleClick) {
        // onClickPoint gets the click only when no onClick is set.
        if (onClick) CallUiHandler(*this, "onClick", onClick, &GetSceneObject());
        else CallUiHandler(*this, "onClickPoint", onClickPoint, e.position);
        return;
    }
    const double now = engine::Time::GetRealtimeSinceStartup();
    if (!m_firstTime) {
        m_firstTime = now;
        corObj = StartRoutine(WaitFoResetTime());
    } else {
        m_secondTime = now;
        // Stopping the routine keeps the first click from also being reported as a single one.
        // With 400 ms, clicks at 10.0 and 10.3 make a double click; a second click at 10.5 finds
        // the first already reported and opens a new window.
        StopRoutine(corObj);
    }
    if (m_firstTime && m_secondTime) {
        // Both times are cleared before the script runs, so the next click starts a fresh gesture.
        m_firstTime.reset();
        m_secondTime.reset();
        CallUiHandler(*this, "onDoubleClick", onDoubleClick, &GetSceneObject());
    }
}

engine::Routine UIClickLisnter::WaitFoResetTime() {
    co_await engine::WaitForSecondsRealtime(doubleClickInterval / 1000.0);
    m_firstTime.reset();
    m_secondTime.reset();
    CallUiHandler(*this, "onClick", onClick, &GetSceneObject());
}

void UIClickLisnter::OnPointerEnter(engine::PointerEventData&) { CallUiHandler(*this, "onEnter", onEnter, &GetSceneObject()); }
void UIClickLisnter::OnPointerExit(engine::PointerEventData&) { CallUiHandler(*this, "onExit", onExit, &GetSceneObject()); }
void UIClickLisnter::OnSelect(engine::PointerEventData&) { CallUiHandler(*this, "onSelect", onSelect, &GetSceneObject()); }
void UIClickLisnter::OnUpdateSelected(engine::PointerEventData&) {
    CallUiHandler(*this, "onUpdateSelect", onUpdateSelect, &GetSceneObject());
}
void UIClickLisnter::OnDrop(engine::PointerEventData& e) { CallUiHandler(*this, "onDrop", onDrop, ScriptEventData(e)); }

void UIClickLisnter::OnDestroy() {
    for (lua::LuaFunction* f : {&onClickPoint, &onClick, &onDoubleClick, &onDown, &onEnter, &onExit, &onUp, &onSelect,
                                &onUpdateSelect, &onDrop, &onPress, &onLongPress})
        f->Release();
}

void UIClickLisnter::CopyFrom(const engine::Component& source) {
    // Only the settings are copied; script functions and a gesture in progress stay with the
    // source.
    if (auto* s = dynamic_cast<const UIClickLisnter*>(&source)) {
        shieldDoubleClick = s->shieldDoubleClick;
        doubleClickInterval = s->doubleClickInterval;
        longPressInterval = s->longPressInterval;
    }
}

void UIClickLisnter::ReadProperties(engine::PropertyReader& in) {
    in.Read("shieldDoubleClick", shieldDoubleClick);
    in.Read("doubleClickInterval", doubleClickInterval);
    in.Read("longPressInterval", longPressInterval);
}

void UIClickLisnter::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("shieldDoubleClick", shieldDoubleClick);
    out.Write("doubleClickInterval", doubleClickInterval);
    out.Write("longPressInterval", longPressInterval);
}

}  // namespace kestrel
