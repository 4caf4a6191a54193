#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Application.h"
#include "engine/SceneObject.h"
#include "facades/LoadWorker.h"
#include "support/EngineFixture.h"
#include "ui/LoadingUI.h"
#include "ui/TerminalLoadingBar.h"

using namespace kestrel;

TEST(TerminalLoadingBarTest, LineShowsBarPercentAndTextWithinTheWidth) {
    LoadingUI::DisplayState s;
    s.bar = 0.5f;
    s.percent = "50.00%";
    s.describe = "正在下载 1.00 MB / 2.00 MB";
    EXPECT_EQ(TerminalLoadingBar::ComposeLine(s, 120), "[############------------]  50.00%  正在下载 1.00 MB / 2.00 MB");
    // Bar, brackets, gaps and percent take 36 columns; the last column stays free (no wrap) and a
    // wide character takes two.
    EXPECT_EQ(TerminalLoadingBar::ComposeLine(s, 41), "[############------------]  50.00%  正在");
    EXPECT_EQ(TerminalLoadingBar::ComposeLine(s, 40), "[############------------]  50.00%  正");
    s.describe = "evil\x1b[2J\ttext\r\n";
    s.percent.clear();  // a layout without a percentage line: the bar's own value
    s.bar = 1.5f;
    EXPECT_EQ(TerminalLoadingBar::ComposeLine(s, 120), "[########################]  100.00%  evil[2J text  ");
    s.bNetTipShown = true;
    s.netTip = "No network";
    s.bar = 0;
    EXPECT_EQ(TerminalLoadingBar::ComposeLine(s, 120), "[------------------------]  0.00%  ! [r: retry, q: quit] No network");
}

namespace {
class TerminalLoadingBarScreenTest : public test::EngineFixture {};
}  // namespace

TEST_F(TerminalLoadingBarScreenTest, RedrawsOnChangeAndClearsWhenTheScreenGoes) {
    WritePackageFile("Resources/Loading/LoadingUI2.json",
                     test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
    RestartEngine();
    LoadingUI::Relay_Progress = LoadingUI::Relay_Time = 0;
    LoadingUI::loadedUIAb.reset();
    std::vector<std::string> lines;
    std::vector<bool> kept;
    TerminalLoadingBar bar(
        [&](const std::string& l, bool bKeep) {
            lines.push_back(l);
            kept.push_back(bKeep);
        },
        100);
    E().AddFramePump([&] { bar.Update(); });

    E().RunFrames(3);
    EXPECT_TRUE(lines.empty());  // no screen, nothing drawn
    auto parent = engine::SceneObject::Create("UIRoot");
    parent->SetTag("Loading");
    auto owner = engine::SceneObject::Create("AppGameManager");
    auto* w = owner->AddComponent<LoadWorker>();
    w->describeText = "checking";
    w->ShowUI();
    E().RunFrames(10);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[########################]  100.00%  checking");
    const size_t drawn = lines.size();
    E().RunFrames(5);
    EXPECT_EQ(lines.size(), drawn);  // unchanged: not redrawn
    // Typed keys press the panel's buttons while it is up.
    int retries = 0;
    EXPECT_FALSE(bar.HandleInput("r"));  // no panel shown
    owner->GetComponent<LoadingUI>()->ShowNetTip([&] { ++retries; }, "No network");
    E().RunFrames(1);
    EXPECT_NE(lines.back().find("! [r: retry, q: quit] No network"), std::string::npos);
    EXPECT_FALSE(bar.HandleInput("x"));
    EXPECT_TRUE(bar.HandleInput(" R \n"));
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(bar.HandleInput("q"));  // the panel is gone again
    owner->GetComponent<LoadingUI>()->ShowNetTip([] {}, "No network");
    EXPECT_TRUE(bar.HandleInput("q"));
    EXPECT_TRUE(engine::Application::IsQuitRequested());

    // The worker finishes: the bar fills, the screen goes, and the end stays on the terminal.
    w->step = LoadWorker::Step::eFinish;
    E().RunSeconds(1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[########################]  100.00%  checking");
    EXPECT_TRUE(kept.back());
    const size_t ended = lines.size();
    E().RunFrames(3);
    EXPECT_EQ(lines.size(), ended);  // nothing more to remove

    // A screen destroyed before its worker finished is removed, not completed.
    auto* w2 = owner->AddComponent<LoadWorker>();
    w2->describeText = "half";
    w2->ShowUI();
    E().RunFrames(10);
    ASSERT_NE(lines.back().find("half"), std::string::npos);
    engine::Destroy(owner->GetComponent<LoadingUI>());
    E().RunFrames(2);
    EXPECT_EQ(lines.back(), "");
    EXPECT_FALSE(kept.back());
}
