// The UI event bridge: LuaUIEventListener's listeners driven through the engine's event
// system on the virtual clock, and the two script-free gesture components.
#include "LuaTestSupport.h"

#include "engine/BaseRaycaster.h"
#include "engine/EventSystem.h"
#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/ScrollRect.h"
#include "engine/Slider.h"
#include "engine/Time.h"
#include "engine/Toggle.h"
#include "scripting/ButtonScale.h"
#include "scripting/LongPressOrClickEventTrigger.h"
#include "scripting/LuaManager.h"

namespace kestrel::test {

namespace {

// Puts one button under a canvas, hands it to Lua as the global btn and lets listeners append to a
// Lua table. Tests send pointer events through the event system, advance the clock and compare the
// joined table, which shows which listeners ran and in what order.
class UiEventBridgeTest : public LuaFixture {
protected:
    void SetUp() override {
        LuaFixture::SetUp();
        RegisterScriptingComponents();
        m_canvas = engine::SceneObject::Create("Canvas");
        m_canvas->AddComponent<engine::GraphicRaycaster>();
        m_button = engine::SceneObject::Create("btn", m_canvas.Get());
        // The button covers x 540 to 740 and y 310 to 410. Tests rely on this: 600 and 650 at y
        // 360 are both inside, while 10, 10 is outside.
        m_button->AddComponent<engine::RectTransform>()->sizeDelta = {200, 100};  // centred on 640, 360
        m_button->AddComponent<engine::Image>();
        lua::PushObject(m_vm->L(), m_button.Get());
        lua_setglobal(m_vm->L(), "btn");
        // note looks up the global log at each call, so listeners set earlier write to the fresh
        // table after ClearLog.
        Run("log = {} function note(s) log[#log + 1] = s end");
    }
    std::string Log() { return Eval("table.concat(log, ',')"); }
    void ClearLog() { Run("log = {}"); }
    engine::EventSystem& Events() { return E().GetEventSystem(); }
    void Click() { Events().Click({640, 360}); }

    engine::Ref<engine::SceneObject> m_canvas, m_button;
};

}  // namespace

TEST_F(UiEventBridgeTest, DoubleClickWithinAndBeyondTheWindow) {
    Run("LuaUIEventListener.SetOnClick(btn, function(go) note('click:' .. go.name) end)"
        "LuaUIEventListener.SetOnDoubleClick(btn, function(go) note('double') end, 400)");
    Click();
    E().RunSeconds(0.3);
    Click();
    E().RunSeconds(1);
    // The clicks are 0.3 s apart, inside the window of 0.4 s. The first is held back and then used
    // up by the pair, and the extra second shows that no single click follows late.
    EXPECT_EQ(Log(), "double");

    ClearLog();
    Click();  // t = 0
    E().RunSeconds(0.36);
    // With a double click function set, a single click has to wait: at 0.36 s a second click could
    // still complete the pair.
    EXPECT_EQ(Log(), "");
    E().RunSeconds(0.1);  // the window of 400 ms closes: the single click, late
    EXPECT_EQ(Log(), "click:btn");
    Click();  // a new pending pair
    E().RunSeconds(0.2);
    Click();
    E().RunSeconds(1);
    EXPECT_EQ(Log(), "click:btn,double");

    // A second SetOnDoubleClick changes the window for the next pair.
    ClearLog();
    Run("LuaUIEventListener.SetOnDoubleClick(btn, function(go) note('double2') end, 100)");
    Click();
    E().RunSeconds(0.3);
    Click();
    E().RunSeconds(0.3);
    // With the window at 100 ms, clicks 0.3 s apart no longer pair, so each arrives as a single
    // click and "double2" is not heard.
    EXPECT_EQ(Log(), "click:btn,click:btn");
}

TEST_F(UiEventBridgeTest, PendingClickArrivesWhileTheGameClockIsPaused) {
    Run("LuaUIEventListener.SetOnClick(btn, function(go) note('click') end)"
        "LuaUIEventListener.SetOnDoubleClick(btn, function(go) note('double') end, 400)");
    // Stops scaled time. The held click must still arrive within the 0.5 s run, so its 400 ms
    // window has to be measured on a clock that ignores the time scale.
    engine::Time::SetTimeScale(0);
    Click();
    E().RunSeconds(0.5);
    EXPECT_EQ(Log(), "click");
}

TEST_F(UiEventBridgeTest, SingleClickPrefersOnClickOverOnClickPoint) {
    Run("LuaUIEventListener.SetOnClickPoint(btn, function(p) note(string.format('point:%d,%d', p.x, p.y)) end)");
    Click();
    EXPECT_EQ(Log(), "point:640,360");
    Run("LuaUIEventListener.SetOnClick(btn, function(go) note('click') end)");
    Click();
    // Both functions are set now, and the second click reaches OnClick alone.
    EXPECT_EQ(Log(), "point:640,360,click");
    EXPECT_EQ(Eval("LuaUIEventListener.GetOnClick(btn) ~= nil"), "true");
    // Asking an object that never had a listener gives nil, not an error.
    EXPECT_EQ(Eval("LuaUIEventListener.GetOnClick(SceneObject.New('bare', nil))"), "nil");
}

TEST_F(UiEventBridgeTest, LongPressPhasesOverTwoAndAHalfSeconds) {
    Run("LuaUIEventListener.SetOnLongPress(btn, function(go, phase) note(phase) end, 1000)"
        "LuaUIEventListener.SetOnPress(btn, function(go, down) note(tostring(down)) end)"
        "LuaUIEventListener.SetOnDown(btn, function(e) note('down@' .. e.position.x) end)");
    Events().PointerDown({640, 360});
    // Pressing runs the down function, then the press function with true, then phase 1 of the long
    // press, all before any time passes.
    EXPECT_EQ(Log(), "down@640,true,1");
    E().RunSeconds(1.0);
    EXPECT_EQ(Log(), "down@640,true,1");  // exactly 1 s is not over 1 s
    E().RunSeconds(0.1);
    EXPECT_EQ(Log(), "down@640,true,1,2");
    E().RunSeconds(1.4);
    Events().PointerUp({640, 360});
    // Phase 2 repeats once for each further second held: once just after 1 s and again just after
    // 2 s. The release at 2.5 s comes before a third, and reports false to the press function
    // before phase 3.
    EXPECT_EQ(Log(), "down@640,true,1,2,2,false,3");
}

TEST_F(UiEventBridgeTest, ClickSuppressedDuringALinkedDrag) {
    Run("LuaUIEventListener.SetOnClick(btn, function(go) note('click') end)"
        "LuaUIEventListener.SetOnBeginDrag(btn, function(e) note('begin') end)"
        "LuaUIEventListener.SetOnDrag(btn, function(e) note('drag') end)"
        "LuaUIEventListener.SetOnEndDrag(btn, function(e) note('end') end)");
    Events().PointerDown({600, 360});
    // One move of 50 units is enough to start the drag, and it raises both begin and drag.
    Events().PointerMove({650, 360});
    Events().PointerUp({650, 360});
    // Press and release are both over the button, which would otherwise make a click; the drag
    // takes its place.
    EXPECT_EQ(Log(), "begin,drag,end");
    Click();  // no drag: the click counts
    EXPECT_EQ(Log(), "begin,drag,end,click");
}

TEST_F(UiEventBridgeTest, ValueChangeRelayReplacesListenersAndServesTheLastFunction) {
    auto* slider = m_button->AddComponent<engine::Slider>();
    auto* toggle = m_button->AddComponent<engine::Toggle>();
    int wired = 0;
    slider->OnValueChanged().AddListener([&](float) { ++wired; });  // as scene data would wire it
    Run("LuaUIEventListener.SetSliderOnValueChanged(btn, function(v) note('slider:' .. v) end)");
    slider->SetValue(0.5f);
    // Setting the Lua function removed the listener that was there before, so the slider's change
    // did not reach it.
    EXPECT_EQ(wired, 0);
    EXPECT_EQ(Log(), "slider:0.5");
    Run("LuaUIEventListener.SetToggleOnValueChanged(btn, function(v) note('toggle:' .. tostring(v)) end)");
    slider->SetValue(0.25f);
    toggle->SetIsOn(false);
    // The object keeps one function for its value relays. After the toggle's is set, moving the
    // slider calls that one too, hence "toggle:0.25".
    EXPECT_EQ(Log(), "slider:0.5,toggle:0.25,toggle:false");
    EXPECT_NE(ErrorOf("LuaUIEventListener.SetDropDownValueChange(btn, function() end)").find("btn has no Dropdown"),
              std::string::npos);
    EXPECT_NE(ErrorOf("LuaUIEventListener.SetOnClick(nil, function() end)").find("nil or destroyed"), std::string::npos);
}

TEST_F(UiEventBridgeTest, ScrollViewRelayIsAddedOnceAndOtherListenersStay) {
    auto* scroll = m_button->AddComponent<engine::ScrollRect>();
    // The content is given by name, so the child created next must be called "content".
    scroll->content = "content";
    auto content = engine::SceneObject::Create("content", m_button.Get());
    content->AddComponent<engine::RectTransform>()->sizeDelta = {200, 400};
    int other = 0;
    scroll->OnValueChanged().AddListener([&](engine::Vector2) { ++other; });
    Run("LuaUIEventListener.SetOnValueChanged(btn, function(v) note('a' .. v.y) end)"
        "LuaUIEventListener.SetOnValueChanged(btn, function(v) note('b' .. v.y) end)");
    // One is the test's own listener and the other the relay. The second call replaced the
    // function without adding another relay, so only "b" is noted below.
    EXPECT_EQ(scroll->OnValueChanged().GetListenerCount(), 2u);
    scroll->SetNormalizedPosition({0, 1});
    EXPECT_EQ(Log(), "b1");
    EXPECT_EQ(other, 1);
    Run("LuaUIEventListener.RemoveOnValueChanged(btn)");
    // Removal clears the whole list: the count falls from 2 to 0, so the test's own listener goes
    // as well.
    EXPECT_EQ(scroll->OnValueChanged().GetListenerCount(), 0u);
    // Without a scroll view only the function is stored; it then serves the object's relays.
    auto bare = engine::SceneObject::Create("bare");
    lua::PushObject(m_vm->L(), bare.Get());
    lua_setglobal(m_vm->L(), "bare");
    EXPECT_EQ(ErrorOf("LuaUIEventListener.SetOnValueChanged(bare, function() end)"), "<no error>");
}

TEST_F(UiEventBridgeTest, LongPressOrClickTriggerAndButtonScale) {
    auto* trigger = m_button->AddComponent<LongPressOrClickEventTrigger>();
    auto* scale = m_button->AddComponent<ButtonScale>();
    int longPresses = 0, clicks = 0;
    trigger->onLongPress.AddListener([&] { ++longPresses; });
    trigger->onClick.AddListener([&] { ++clicks; });
    Events().PointerDown({640, 360});
    EXPECT_FLOAT_EQ(m_button->GetTransform().localScale.x, 1.05f);
    // Long enough for the trigger's preset hold time, which the test leaves unchanged.
    E().RunSeconds(1.5);
    Events().PointerUp({640, 360});
    EXPECT_EQ(longPresses, 1);
    EXPECT_EQ(clicks, 0);  // the release over the object clicked it, but the long press took the click
    EXPECT_FLOAT_EQ(m_button->GetTransform().localScale.x, 1.0f);  // the click restored the scale
    Click();
    // A short press gives a click again, so the long press before it suppressed just its own
    // release.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(longPresses, 1);
    // A scale far from 1 makes it plain that leaving the button restores it.
    scale->pressScale = {2, 2, 2};
    Events().PointerDown({640, 360});
    Events().PointerMove({10, 10});  // leaving restores it
    EXPECT_FLOAT_EQ(m_button->GetTransform().localScale.x, 1.0f);
    // Ends the press that the event system still holds, away from the button.
    Events().PointerUp({10, 10});
}

}  // namespace kestrel::test
