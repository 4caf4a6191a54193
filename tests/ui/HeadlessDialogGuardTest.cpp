#include "ui/HeadlessDialogGuard.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/Application.h"
#include "engine/SceneObject.h"
#include "facades/LoadWorker.h"
#include "support/EngineFixture.h"
#include "support/ShellFixture.h"
#include "ui/LoadingUI.h"

namespace kestrel {
namespace {

class HeadlessDialogGuardTest : public test::EngineFixture {};

// The retry dialog up with nobody to answer: its question is logged once, an answer in time
// starts the wait afresh, and a question left open for the bound ends the run with 3.
TEST_F(HeadlessDialogGuardTest, LogsTheQuestionAndEndsWithExitCode3WhenUnanswered) {
    WritePackageFile("Resources/Loading/LoadingUI2.json",
                     test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
    RestartEngine();
    LoadingUI::Relay_Progress = LoadingUI::Relay_Time = 0;
    LoadingUI::loadedUIAb.reset();
    auto parent = engine::SceneObject::Create("UIRoot");
    parent->SetTag("Loading");
    auto owner = engine::SceneObject::Create("AppGameManager");
    owner->AddComponent<LoadWorker>()->ShowUI();
    E().RunFrames(3);
    LoadingUI* screen = owner->GetComponent<LoadingUI>();
    ASSERT_NE(screen, nullptr);

    test::LogRecorder log;
    HeadlessDialogGuard guard(30);
    guard.Update(0);
    EXPECT_FALSE(guard.IsWaiting());  // no dialog

    screen->ShowNetTip([] {}, "No network");
    guard.Update(1);
    EXPECT_TRUE(guard.IsWaiting());
    guard.Update(20);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("dialog: \"No network\"") != std::string::npos; }),
              1);
    EXPECT_TRUE(log.Contains("the run ends with exit code 3 unless it is answered within 30 s"));
    screen->Retry();  // answered (by --input, say) after 19 s
    guard.Update(25);
    EXPECT_FALSE(guard.IsWaiting());

    screen->ShowNetTip([] {}, "Server down");
    guard.Update(26);
    guard.Update(55.9);
    EXPECT_FALSE(engine::Application::IsQuitRequested());
    guard.Update(56);
    ASSERT_TRUE(engine::Application::IsQuitRequested());
    EXPECT_EQ(engine::Application::GetQuitCode(), HeadlessDialogGuard::EXIT_CODE);
    EXPECT_EQ(engine::Application::GetQuitReason(), "the dialog \"Server down\" was not answered within 30 s");
}

}  // namespace
}  // namespace kestrel
