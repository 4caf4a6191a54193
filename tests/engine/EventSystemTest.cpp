/*
 * Drives the event system with simulated pointer input and checks which objects respond, and in
 * what order. The fixture builds a canvas with a raycaster, and elements are placed on it in
 * screen pixels. Pointer calls take effect at once, so most checks need no frame. A recorder logs
 * the raw events, while the control tests listen to the value changes and other callbacks of the
 * widgets. The last test advances an animation by hand and checks the clip events it raises.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/BaseRaycaster.h"
#include "engine/Button.h"
#include "engine/Dropdown.h"
#include "engine/EventSystem.h"
#include "engine/Image.h"
#include "engine/InputField.h"
#include "engine/RectTransform.h"
#include "engine/ScrollRect.h"
#include "engine/SceneObject.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "engine/Text.h"
#include "engine/Toggle.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

// Records every event it gets as "name:object".
class Recorder : public Behaviour,
                 public IPointerEnterHandler,
                 public IPointerExitHandler,
                 public IPointerDownHandler,
                 public IPointerUpHandler,
                 public IPointerClickHandler,
                 public IBeginDragHandler,
                 public IDragHandler,
                 public IEndDragHandler,
                 public IDropHandler,
                 public ISelectHandler,
                 public IDeselectHandler {
public:
    // The log belongs to the test; sharing one between recorders shows the order of events across
    // objects.
    explicit Recorder(std::vector<std::string>* log) : m_log(log) {}
    void OnPointerEnter(PointerEventData&) override { Note("enter"); }
    void OnPointerExit(PointerEventData&) override { Note("exit"); }
    void OnPointerDown(PointerEventData&) override { Note("down"); }
    void OnPointerUp(PointerEventData&) override { Note("up"); }
    void OnPointerClick(PointerEventData&) override { Note("click"); }
    void OnBeginDrag(PointerEventData&) override { Note("begindrag"); }
    void OnDrag(PointerEventData&) override { Note("drag"); }
    void OnEndDrag(PointerEventData&) override { Note("enddrag"); }
    void OnDrop(PointerEventData&) override { Note("drop"); }
    void OnSelect(PointerEventData&) override { Note("select"); }
    void OnDeselect(PointerEventData&) override { Note("deselect"); }

private:
    void Note(const char* what) { m_log->push_back(std::string(what) + ":" + GetObjectName()); }
    std::vector<std::string>* m_log;
};

class EventSystemTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_canvas = SceneObject::Create("Canvas");
        m_canvas->AddComponent<GraphicRaycaster>();
    }
    // A UI element of w x h pixels centred at (x, y) on the 1280 x 720 screen, with an image.
    SceneObject* Element(const std::string& name, float x, float y, float w, float h, SceneObject* parent = nullptr) {
        SceneObject* p = parent ? parent : m_canvas.Get();
        auto o = SceneObject::Create(name, p);
        auto* rt = o->AddComponent<RectTransform>();
        // Placement is an offset from the parent's centre, which relies on the default anchors and
        // pivot being central. An element at x = 540 in a parent centred at 640 gets an offset of
        // -100. The parent must therefore be in place before its children are added.
        const Rect pr = RectTransform::ScreenRectOf(*p);
        rt->sizeDelta = {w, h};
        rt->anchoredPosition = {x - pr.Center().x, y - pr.Center().y};
        o->AddComponent<Image>();
        return o.Get();
    }
    EventSystem& Events() { return E().GetEventSystem(); }
    Ref<SceneObject> m_canvas;
    std::vector<std::string> m_log;
};

}  // namespace

TEST_F(EventSystemTest, RaycastFindsTopmostHitRespectingTargetsAndAlpha) {
    // The three elements share a centre, so which one is hit depends on sibling order and on the
    // raycastTarget flag, not on position.
    auto* back = Element("back", 640, 360, 400, 400);
    auto* front = Element("front", 640, 360, 100, 100);
    auto* ghost = Element("ghost", 640, 360, 50, 50);
    ghost->GetComponent<Image>()->raycastTarget = false;
    EXPECT_EQ(Events().ObjectAt({640, 360}), front);      // later sibling on top; ghost ignored
    // The front element spans x from 590 to 690, so 500 lies outside it but inside the back one,
    // which spans 440 to 840.
    EXPECT_EQ(Events().ObjectAt({500, 360}), back);
    EXPECT_EQ(Events().ObjectAt({10, 10}), nullptr);      // outside everything
    front->SetActive(false);
    EXPECT_EQ(Events().ObjectAt({640, 360}), back);

    // Alpha threshold: a 2 x 1 texture, left texel transparent, right one opaque.
    auto tex = std::make_shared<Texture2D>("t", 2, 1);
    // One RGBA pixel takes four bytes, so the 2 x 1 texture needs exactly these eight.
    const uint8_t px[] = {0, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(tex->SetPixels32(px, sizeof px));
    // The image spans x from 540 to 740 and each texel covers 100 pixels of it. 600 falls on the
    // left texel with alpha 0, below the threshold of 0.5, and 700 on the right one with alpha 1.
    auto* masked = Element("masked", 640, 360, 200, 100);
    masked->GetComponent<Image>()->SetSprite(std::make_shared<Sprite>("s", tex, Rect{0, 0, 2, 1}));
    masked->GetComponent<Image>()->alphaHitTestMinimumThreshold = 0.5f;
    EXPECT_EQ(Events().ObjectAt({600, 360}), back);       // transparent half passes through
    EXPECT_EQ(Events().ObjectAt({700, 360}), masked);

    // A second raycaster with a higher sorting order wins over the first.
    auto overlay = SceneObject::Create("Overlay");
    overlay->AddComponent<GraphicRaycaster>()->sortingOrder = 1;
    auto* top = Element("top", 640, 360, 10, 10, overlay.Get());
    EXPECT_EQ(Events().ObjectAt({640, 360}), top);
}

TEST_F(EventSystemTest, ClickBubblesToHandlerAndDragCancelsClickOfAnotherObject) {
    auto* button = Element("button", 640, 360, 200, 100);
    auto* b = button->AddComponent<Button>();
    int clicks = 0;
    b->OnClick().AddListener([&] { ++clicks; });
    // The label covers the button completely, so the click can reach the button only by passing
    // from the hit object up to a parent that handles it.
    auto* label = Element("label", 640, 360, 200, 100, button);  // hit first, has no handler
    label->AddComponent<Text>();
    Events().Click({640, 360});
    EXPECT_EQ(clicks, 1);

    // Release outside the button: no click.
    Events().PointerDown({640, 360});
    Events().PointerUp({10, 10});
    EXPECT_EQ(clicks, 1);

    // A drag taken by a parent (a scroll view) releases the press: no click at the end.
    auto* list = Element("list", 640, 360, 600, 600);
    // The list was created later and would cover the button as its sibling; as a child, the button
    // lies on top of it. Both are centred at (640, 360), so the button's zero offset keeps it in
    // the same place.
    button->SetParent(list);
    list->AddComponent<Recorder>(&m_log);
    Events().PointerDown({640, 360});
    Events().PointerMove({645, 360});  // below the threshold: no drag yet
    EXPECT_TRUE(std::find(m_log.begin(), m_log.end(), "begindrag:list") == m_log.end());
    // Now 20 pixels from the press, against 5 before, so the drag starts. The button has no drag
    // handler, and the drag goes to its parent, the list.
    Events().PointerMove({660, 360});
    Events().PointerUp({660, 360});
    EXPECT_EQ(clicks, 1);
    // Just the last four entries are compared; what the list recorded before the drag does not
    // matter here.
    const std::vector<std::string> tail(m_log.end() - 4, m_log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"begindrag:list", "drag:list", "drop:list", "enddrag:list"}));
}

// Contrast with the test above: here the object that was pressed also takes the drag, so the
// release still counts as a click. It is its own drop target as well, since the pointer is still
// over it.
TEST_F(EventSystemTest, SameObjectDragStillClicksAndOrderIsUpClickDropEndDrag) {
    auto* o = Element("o", 640, 360, 200, 100);
    o->AddComponent<Recorder>(&m_log);
    Events().PointerDown({600, 360});
    // 30 pixels from the press is enough to start a drag, yet still inside the object, which spans
    // x from 540 to 740.
    Events().PointerMove({630, 360});
    Events().PointerUp({630, 360});
    EXPECT_EQ(m_log, (std::vector<std::string>{"enter:o", "select:o", "down:o", "begindrag:o", "drag:o", "up:o", "click:o",
                                               "drop:o", "enddrag:o"}));
    m_log.clear();
    Events().PointerMove({10, 10});  // leaving: exit; a press on nothing clears the selection
    Events().PointerDown({10, 10});
    Events().PointerUp({10, 10});
    EXPECT_EQ(m_log, (std::vector<std::string>{"exit:o", "deselect:o"}));
}

TEST_F(EventSystemTest, EnterAndExitFollowTheHoveredChain) {
    // The outer element contains both others, a spanning x from 490 to 590 and b from 690 to 790.
    auto* outer = Element("outer", 640, 360, 400, 400);
    auto* a = Element("a", 540, 360, 100, 100, outer);
    auto* b = Element("b", 740, 360, 100, 100, outer);
    for (auto* o : {outer, a, b}) o->AddComponent<Recorder>(&m_log);
    Events().PointerMove({540, 360});
    // The outer element is hovered before and after this move, so it gets neither an exit nor a
    // second enter.
    Events().PointerMove({740, 360});
    Events().PointerMove({1200, 700});
    EXPECT_EQ(m_log, (std::vector<std::string>{"enter:a", "enter:outer", "exit:a", "enter:b", "exit:b", "exit:outer"}));
}

TEST_F(EventSystemTest, ElementsAnswerThePointer) {
    // A new toggle starts switched on, which is why the first click reports false.
    auto* t = Element("toggle", 200, 200, 50, 50)->AddComponent<Toggle>();
    std::vector<bool> toggled;
    t->OnValueChanged().AddListener([&](bool on) { toggled.push_back(on); });
    Events().Click({200, 200});
    Events().Click({200, 200});
    EXPECT_EQ(toggled, (std::vector<bool>{false, true}));

    auto* s = Element("slider", 640, 600, 200, 20)->AddComponent<Slider>();
    // The slider spans x from 540 to 740: (590 - 540) / 200 = 0.25. The press alone sets the
    // value.
    Events().PointerDown({590, 600});  // a quarter along
    EXPECT_FLOAT_EQ(s->GetValue(), 0.25f);
    Events().PointerMove({740, 600});  // dragged past the end, no threshold
    Events().PointerUp({740, 600});
    EXPECT_FLOAT_EQ(s->GetValue(), 1.0f);

    auto* field = Element("field", 1000, 200, 200, 40)->AddComponent<InputField>();
    field->characterLimit = 4;
    std::vector<std::string> ended;
    field->OnEndEdit().AddListener([&](std::string v) { ended.push_back(v); });
    EXPECT_FALSE(field->TypeText("x"));  // not focused
    Events().Click({1000, 200});
    // Succeeds although the limit cuts off the last letter.
    EXPECT_TRUE(field->TypeText("h\xC3\xA9llo"));
    EXPECT_EQ(field->GetText(), "h\xC3\xA9ll");  // four characters, not four bytes
    EXPECT_TRUE(field->DeleteBackward());
    EXPECT_TRUE(field->DeleteBackward());
    EXPECT_TRUE(field->DeleteBackward());  // the two bytes of one character go together
    EXPECT_EQ(field->GetText(), "h");
    EXPECT_TRUE(field->TypeText("\xC3\xA9ll"));
    // A press outside takes the focus away, and that raises the end-edit callback once, with the
    // final text.
    Events().Click({10, 710});                  // elsewhere: the edit ends
    EXPECT_EQ(ended, std::vector<std::string>{"h\xC3\xA9ll"});

    auto* d = Element("dropdown", 200, 500, 100, 30)->AddComponent<Dropdown>();
    d->SetOptions({"a", "b", "c"});
    std::vector<int> chosen;
    d->OnValueChanged().AddListener([&](int v) { chosen.push_back(v); });
    Events().Click({200, 500});
    EXPECT_TRUE(d->IsExpanded());
    // Out of range for three options, so the value is clamped to the last index, 2. Setting it
    // from code also notifies the listener and closes the open list.
    d->SetValue(7);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_EQ(d->GetCaptionText(), "c");
    EXPECT_FALSE(d->IsExpanded());
}

// What a field shows follows its text: its Text child mirrors it, its placeholder shows only
// while it is empty; paths set to other children, or to nothing, are followed too.
TEST_F(EventSystemTest, InputFieldShowsItsTextAndPlaceholder) {
    auto* o = Element("field", 640, 360, 300, 40);
    // The field is given no paths here; it finds these children by the names "Text" and
    // "Placeholder".
    auto* shown = SceneObject::Create("Text", o)->AddComponent<Text>();
    auto* hint = SceneObject::Create("Placeholder", o)->AddComponent<Text>();
    auto* field = o->AddComponent<InputField>();
    E().RunFrames(1);
    EXPECT_TRUE(hint->IsEnabled());
    // The click gives the field focus, without which typing is refused.
    Events().Click({640, 360});
    ASSERT_TRUE(field->TypeText("ab"));
    EXPECT_EQ(shown->GetText(), "ab");
    EXPECT_FALSE(hint->IsEnabled());
    field->DeleteBackward();
    field->DeleteBackward();
    EXPECT_EQ(shown->GetText(), "");
    EXPECT_TRUE(hint->IsEnabled());

    auto* other = SceneObject::Create("Other", o)->AddComponent<Text>();
    field->textComponent = "Other";
    field->placeholder = "";
    // Skips the listeners but still updates the display, now through the new path.
    field->SetTextWithoutNotify("x");
    EXPECT_EQ(other->GetText(), "x");
    EXPECT_EQ(shown->GetText(), "");
    EXPECT_TRUE(hint->IsEnabled());  // no placeholder any more: left as it was
}

TEST_F(EventSystemTest, ScrollViewDragMovesContentWithinViewport) {
    // The viewport spans y from 260 to 460. The content is 600 high, so it can travel 600 - 200 =
    // 400 pixels.
    auto* view = Element("view", 640, 360, 200, 200);
    auto* scroll = view->AddComponent<ScrollRect>();
    scroll->content = "content";
    scroll->horizontal = false;
    auto* content = Element("content", 640, 360, 200, 600, view);
    // Lets the pointer pass through the content, so the press hits the view itself.
    content->GetComponent<Image>()->raycastTarget = false;
    // Done before the listener is added, so it is not counted in ys. With its top at 460, the
    // content starts at y = -140.
    scroll->SetNormalizedPosition({0, 1});  // top of the content in view
    EXPECT_FLOAT_EQ(RectTransform::ScreenRectOf(*content).y + 600, 460);
    std::vector<float> ys;
    scroll->OnValueChanged().AddListener([&](Vector2 v) { ys.push_back(v.y); });
    Events().PointerDown({640, 300});
    // 100 of the 400 pixels of travel lowers the position from 1 to 0.75. The whole distance
    // counts; the drag threshold is not taken off.
    Events().PointerMove({640, 400});  // drag up by 100: content moves up
    Events().PointerMove({640, 900});  // far beyond: clamped at the bottom
    Events().PointerUp({640, 900});
    // One notification for each move, none for the release.
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_NEAR(ys[0], 0.75f, 1e-4);
    EXPECT_NEAR(ys[1], 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(RectTransform::ScreenRectOf(*content).y, 260);
}

namespace {
// Sits on the same object as the Animation, which hands it the events of its clip.
struct EventSink : Behaviour, IAnimationEventReceiver {
    std::vector<std::string> got;
    bool OnAnimationEvent(const AnimationEvent& e) override {
        got.push_back(e.functionName + "(" + e.stringParameter + ")");
        return e.functionName != "Nobody";
    }
};
}  // namespace

TEST_F(EventSystemTest, AnimationRaisesClipEventsAsPlaybackPassesThem) {
    auto o = SceneObject::Create("anim");
    auto* sink = o->AddComponent<EventSink>();
    auto* anim = o->AddComponent<Animation>();
    anim->clip = std::make_shared<AnimationClip>("c", 1.0f);
    // Added out of time order on purpose: events must fire by their time, not in the order they
    // were added.
    anim->clip->AddEvent({0.5f, "Half", "b"});
    anim->clip->AddEvent({0.0f, "Start", "a"});
    anim->clip->AddEvent({1.0f, "End", "c"});
    anim->clip->SetLooping(true);
    anim->Play();
    // An event at time 0 fires with the first advance after Play.
    anim->Advance(0.25f);
    EXPECT_EQ(sink->got, (std::vector<std::string>{"Start(a)"}));
    // Runs from 0.25 through 0.5 and 1.0, wraps to 0 and stops at 0.25, so each of the three
    // events is passed once.
    anim->Advance(1.0f);  // through the end and round to 0.25 again
    EXPECT_EQ(sink->got, (std::vector<std::string>{"Start(a)", "Half(b)", "End(c)", "Start(a)"}));
    anim->clip->SetLooping(false);
    // Without looping, playback stops at the end of the clip, and the event lying exactly there is
    // still raised.
    anim->Advance(5.0f);
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_EQ(sink->got.back(), "End(c)");
}
