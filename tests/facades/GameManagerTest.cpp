/*
 * Follows a facade's start from StartUp through extraction, update and resource loading to the
 * running scripts, counting frames to show where each step waits. The static switches canUpdate
 * and canLoad hold the sequence at two points, and AppConst and the package settings choose which
 * steps run. IsInitedOk marks the end of the update stage and IsStarted on the LuaManager the end
 * of the whole start. Switches and event recorders are therefore set up before Start, since part
 * of the sequence already runs inside StartUp.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boot/AppConst.h"
#include "boot/MiscCTool.h"
#include "engine/Application.h"
#include "engine/NetworkReachability.h"
#include "engine/Prefs.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "facades/SwitchWorker.h"
#include "scripting/LuaManager.h"
#include "support/BundleFixtures.h"
#include "support/ShellFixture.h"
#include "update/ExtractWorker.h"

namespace kestrel {
namespace {

class GameManagerTest : public test::ShellFixture {
protected:
    void SetUp() override {
        test::ShellFixture::SetUp();
        // The update step runs the real update worker: in offline mode without a network its
        // pass ends at once, so the start sequence goes on without an update server.
        AppConst::bEnableOffnet = true;
        // Set after the base SetUp, together with the offline flag; the update pass ends at once
        // only when both hold.
        engine::Reachability::SetOverride(engine::NetworkReachability::eNotReachable);
    }
    void TearDown() override {
        // The override is set through a static call and does not belong to the fixture, so it is
        // taken back here before the base class finishes.
        engine::Reachability::SetOverride(std::nullopt);
        test::ShellFixture::TearDown();
    }
    // Prepares and starts a facade. The order is fixed: GetApp comes first because the folder and
    // the file extension depend on the facade, and the files must exist before StartUp begins the
    // sequence that reads them. An empty name uses the facade's own.
    AppFacade::Ptr Start(FaceType type, const std::string& name = "") {
        auto f = AppFacade::GetApp(type);
        // The resource initialisation reads the installed manifest and index.
        test::WriteMinimalResources(AppFacade::GetDataPathByGameName(name.empty() ? f->GameName() : name),
                                    f->PackExtName());
        f->StartUp(name);
        return f;
    }
    static GameManager* Gm(const AppFacade::Ptr& f) { return f->GetManager<GameManager>(ManagerName::Game); }
    static bool ScriptsStarted(const AppFacade::Ptr& f) { return f->GetManager<LuaManager>(ManagerName::Lua)->IsStarted(); }
};

TEST_F(GameManagerTest, WithoutUpdateModeTheFacadeGoesStraightToItsScripts) {
    AppConst::PlatGameName = "hall";
    // Created before Start so that no event sent during StartUp is missed.
    test::EventRecorder startGame(101);
    auto plat = Start(FaceType::ePlat);
    // No frame has run yet: without update mode this stage is finished inside StartUp, and only
    // the resource loading takes frames.
    EXPECT_TRUE(Gm(plat)->IsInitedOk());
    EXPECT_TRUE(E().RunUntil([&] { return ScriptsStarted(plat); }, 10));  // reading the resources takes frames
    EXPECT_EQ(startGame.calls, (std::vector<EventArgs>{{"hall", 1}, {"hall", 7}}));
    EXPECT_EQ(engine::Screen::GetSleepTimeout(), -1);
    EXPECT_EQ(engine::Application::GetTargetFrameRate(), 30);
    EXPECT_EQ(plat->PeekAppGameManager()->GetComponent<SwitchWorker>(), nullptr);
}

TEST_F(GameManagerTest, CanUpdateHoldsTheUpdateStepFrameByFrame) {
    AppConst::UpdateMode = true;
    // Has to be false before Start, or the update could begin before the test holds it.
    GameManager::canUpdate = false;
    auto plat = Start(FaceType::ePlat);
    E().RunFrames(10);
    EXPECT_FALSE(Gm(plat)->IsInitedOk());
    GameManager::canUpdate = true;
    E().RunFrames(2);  // the update step, and the update worker's own last frame
    EXPECT_TRUE(Gm(plat)->IsInitedOk());
    EXPECT_TRUE(E().RunUntil([&] { return ScriptsStarted(plat); }, 10));
}

TEST_F(GameManagerTest, ThePlatformWaitsOneFrameBeforeItsUpdate) {
    AppConst::UpdateMode = true;
    auto plat = Start(FaceType::ePlat);
    EXPECT_FALSE(Gm(plat)->IsInitedOk());
    E().RunFrames(1);
    // Frame by frame: not ready after StartUp, still not ready after the first frame, ready after
    // the second.
    EXPECT_FALSE(Gm(plat)->IsInitedOk());  // the update has only begun
    E().RunFrames(1);                       // the update worker's last frame
    EXPECT_TRUE(Gm(plat)->IsInitedOk());
}

TEST_F(GameManagerTest, CanLoadHoldsTheResourceInitialisationUntilAnExplicitOnLoad) {
    test::EventRecorder startGame(101);
    GameManager::canLoad = false;
    auto plat = Start(FaceType::ePlat, "hall");
    GameManager* gm = Gm(plat);
    // Holding the load does not hold the update stage, so the facade counts as initialised while
    // its scripts have not started.
    EXPECT_TRUE(gm->IsInitedOk());
    E().RunFrames(5);
    EXPECT_FALSE(ScriptsStarted(plat));
    gm->OnLoad();  // still held
    EXPECT_FALSE(ScriptsStarted(plat));
    GameManager::canLoad = true;
    gm->OnLoad();
    EXPECT_TRUE(E().RunUntil([&] { return ScriptsStarted(plat); }, 10));
    gm->OnLoad();  // at most once
    // Two OnLoad calls after the release still give a single pair of events; a second load would
    // have added more.
    EXPECT_EQ(startGame.calls, (std::vector<EventArgs>{{"hall", 1}, {"hall", 7}}));
}

TEST_F(GameManagerTest, AGameUpdatedBeforehandSkipsTheUpdateAndShowsTheSwitchScreen) {
    AppConst::UpdateMode = true;
    AppConst::bDefaultGameLoad = true;  // UpdateGameResAtExt stays true
    auto game = Start(FaceType::eGame, "Fish");
    // Ready without a single frame although update mode is on, which shows that the update step
    // was skipped.
    EXPECT_TRUE(Gm(game)->IsInitedOk());
    EXPECT_NE(game->PeekAppGameManager()->GetComponent<SwitchWorker>(), nullptr);

    // Updated like the platform when the scripts do not update it beforehand.
    AppFacade::Clear(FaceType::eGame);
    // Clear leaves the old root to be destroyed in the next frame, so that frame runs before the
    // slot is started again.
    E().RunFrames(1);
    AppConst::UpdateGameResAtExt = false;
    AppConst::bDefaultGameLoad = false;
    auto game2 = Start(FaceType::eGame, "Fish");
    EXPECT_FALSE(Gm(game2)->IsInitedOk());
    E().RunFrames(2);  // the wait before the update, and the update worker's last frame
    EXPECT_TRUE(Gm(game2)->IsInitedOk());
    EXPECT_EQ(game2->PeekAppGameManager()->GetComponent<SwitchWorker>(), nullptr);
}

TEST_F(GameManagerTest, FirstRunExtractionRunsOncePerInstallation) {
    AppConst::UpdateMode = true;
    // The setting is a number here and the string "1" in the test of incomplete extraction; both
    // forms turn the extraction on.
    MiscCTool::InitPackResInfo(nlohmann::json::parse(R"({"ver":1,"need_extract_res":1})"));
    test::EventRecorder progress(16);
    auto plat = Start(FaceType::ePlat);
    EXPECT_NE(plat->PeekAppGameManager()->GetComponent<SwitchWorker>(), nullptr);
    // The package has no list to extract: the extraction has nothing to do, and is done.
    ASSERT_TRUE(E().RunUntil([&] { return Gm(plat)->IsInitedOk(); }, 10));
    EXPECT_EQ(engine::Prefs::Current().GetString("_app_has_extracted_res"), "1");
    EXPECT_EQ(progress.calls, (std::vector<EventArgs>{{1, 0.01}, {1, 0.99}, {3, 0}}));
    EXPECT_EQ(plat->PeekAppGameManager()->GetComponent<ExtractWorker>(), nullptr);

    AppFacade::Clear(FaceType::ePlat);
    E().RunFrames(1);
    // Emptied so that whatever it holds afterwards can come only from the second start.
    progress.calls.clear();
    Start(FaceType::ePlat);
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(GameManagerTest, AnIncompleteExtractionIsNotRecordedAndTheNextStartCompletesIt) {
    AppConst::UpdateMode = true;
    MiscCTool::InitPackResInfo(nlohmann::json::parse(R"({"ver":1,"need_extract_res":"1"})"));
    // The list names two files and the package holds one, so one is copied and one is counted as
    // not copied.
    WritePackageFile("assets/files.txt", "hall/a.txt\nhall/b.txt\n");
    WritePackageFile("assets/hall/a.txt", "A");  // b.txt is missing from the package
    RestartShell();
    // The settings made before the restart are all made again, so the start does not depend on any
    // of them surviving it.
    MiscCTool::InitPackResInfo(nlohmann::json::parse(R"({"ver":1,"need_extract_res":"1"})"));
    AppConst::UpdateMode = true;
    AppConst::bEnableOffnet = true;
    engine::Reachability::SetOverride(engine::NetworkReachability::eNotReachable);
    test::LogRecorder log;
    auto plat = Start(FaceType::ePlat);
    ASSERT_TRUE(E().RunUntil([&] { return Gm(plat)->IsInitedOk(); }, 20));  // the start goes on
    EXPECT_EQ(test::ReadFileBytes(m_data / "hall/a.txt"), "A");
    // The key is what stops later starts from extracting. Leaving it unset after a partial copy
    // makes the next start try again.
    EXPECT_FALSE(engine::Prefs::Current().HasKey("_app_has_extracted_res"));
    EXPECT_TRUE(log.Contains("first-run extraction incomplete (1 files not copied)"));

    AppFacade::Clear(FaceType::ePlat);
    E().RunFrames(1);
    // With the missing file supplied, the second start can copy everything on the list and only
    // then records the extraction as done.
    WritePackageFile("assets/hall/b.txt", "B");
    plat = Start(FaceType::ePlat);
    ASSERT_TRUE(E().RunUntil([&] { return Gm(plat)->IsInitedOk(); }, 20));
    EXPECT_EQ(test::ReadFileBytes(m_data / "hall/b.txt"), "B");
    EXPECT_EQ(engine::Prefs::Current().GetString("_app_has_extracted_res"), "1");
}

TEST_F(GameManagerTest, WithoutTheExtractionSettingNothingIsExtracted) {
    AppConst::UpdateMode = true;
    auto plat = Start(FaceType::ePlat);
    E().RunFrames(2);
    // Update mode alone does not extract: without need_extract_res the key is never written, and
    // the update still completes in the usual two frames.
    EXPECT_FALSE(engine::Prefs::Current().HasKey("_app_has_extracted_res"));
    EXPECT_TRUE(Gm(plat)->IsInitedOk());
}

}  // namespace
}  // namespace kestrel
