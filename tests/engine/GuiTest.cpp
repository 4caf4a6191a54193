/*
 * Checks that immediate-mode GUI calls made in OnGUI are recorded once per frame, passed to a
 * sink, and matched with queued clicks. The panel issues a box, a label and a button in that
 * order, and the recorded list keeps it. A click is queued first and takes effect when the next
 * pass reaches a button containing it.
 */
#include <gtest/gtest.h>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/Gui.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

class Panel : public Behaviour {
    KESTREL_COMPONENT(Panel, Behaviour)
public:
    void OnGUI() override {
        GUI::Box({0, 0, 200, 100}, "panel");
        GUI::Label({10, 10, 100, 20}, "frame " + std::to_string(Time::GetFrameCount()),
                   GUIStyle{.textColor = {1, 1, 0, 1}, .fontSize = 20, .bBackground = false});
        if (GUI::Button({10, 40, 80, 30}, "ok")) ++clicks;
    }
    int clicks = 0;
};

class GuiTest : public kestrel::test::EngineFixture {};

}  // namespace

TEST_F(GuiTest, PassRecordsDrawCallsAndDeliversClicksToButtons) {
    auto o = SceneObject::Create("ui");
    auto* panel = o->AddComponent<Panel>();
    int sinkFrames = 0;
    size_t sinkCalls = 0;
    // The sink refers to local variables, so no frame may run after they are gone.
    E().GetGui().SetSink([&](const std::vector<GuiDrawCall>& calls) { ++sinkFrames; sinkCalls = calls.size(); });

    E().RunFrames(2);
    const auto& calls = E().GetGui().GetDrawCalls();
    ASSERT_EQ(calls.size(), 3u);  // one pass's calls, not an accumulation
    EXPECT_EQ(calls[0].kind, GuiDrawCall::Kind::eBox);
    EXPECT_EQ(calls[1].text, "frame 2");
    EXPECT_EQ(calls[1].style.fontSize, 20);
    EXPECT_EQ(calls[1].rect, (Rect{10, 10, 100, 20}));
    EXPECT_EQ(calls[2].kind, GuiDrawCall::Kind::eButton);
    EXPECT_EQ(sinkFrames, 2);
    EXPECT_EQ(sinkCalls, 3u);

    E().GetGui().QueueClick(500, 500);  // misses: dropped at the end of the pass
    // Inside the button, which spans 10 to 90 across and 40 to 70 down. Two frames follow to show
    // that the click is used up by one pass.
    E().GetGui().QueueClick(20, 50);
    E().RunFrames(2);
    EXPECT_EQ(panel->clicks, 1);

    panel->SetEnabled(false);
    E().RunFrames(1);
    EXPECT_TRUE(E().GetGui().GetDrawCalls().empty());
    // Called between frames, so nothing is recorded.
    GUI::Label({0, 0, 1, 1}, "outside the pass");
    EXPECT_TRUE(E().GetGui().GetDrawCalls().empty());
}
