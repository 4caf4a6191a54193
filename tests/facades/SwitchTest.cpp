// Switching between the hall and a game: the switch screen's worker and the flows the scripts
// call (start and quit a game, restart the hall, tie objects to a facade).
#include <gtest/gtest.h>

#include "boot/AppConst.h"
#include "boot/AppStart.h"
#include "engine/Engine.h"
#include "engine/NetworkReachability.h"
#include "engine/SceneObject.h"
#include "engine/Slider.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "facades/SwitchWorker.h"
#include "resources/ResUtil.h"
#include "scripting/LuaManager.h"
#include "scripting/Util.h"
#include "support/BundleFixtures.h"
#include "support/ShellFixture.h"
#include "ui/LoadingUI.h"

namespace kestrel {
namespace {

using engine::Ref;
using engine::SceneObject;

// Puts a SwitchWorker on an object of its own, with no hall booted, and drives it by events that
// carry a code and a value: 1 sets a target to climb to, 0 jumps, 2 sets the text, 3 ends the
// worker and 4 closes the screen.
class SwitchWorkerTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        LoadingUI::Relay_Progress = 0;
        LoadingUI::Relay_Time = 0;
        LoadingUI::loadedUIAb.reset();
        WritePackageFile("Resources/Loading/LoadingUI2.json",
                         test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) +
                                             "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
        RestartShell();
        // The tagged parent exists before the worker is added, since the worker brings up its
        // screen without a ShowUI call from the test.
        m_parent = SceneObject::Create("UIRoot");
        m_parent->SetTag("Loading");
        m_root = SceneObject::Create("AppGameManager");
        m_worker = Ref<SwitchWorker>(m_root->AddComponent<SwitchWorker>());
        E().RunFrames(2);  // the screen builds its layout
    }
    void TearDown() override {
        LoadingUI::loadedUIAb.reset();
        ShellFixture::TearDown();
    }
    // Handlers run inside Send, and several checks rely on this by reading the worker before the
    // next frame.
    static void Send(EventArgs args) { EventManager::Inst().Send(EEvent::SwitchProgress, args); }
    // Looks the screen up afresh on each call and gives null once it is gone, so a wait can poll
    // it while the screen closes.
    LoadingUI* Screen() { return m_root ? m_root->GetComponent<LoadingUI>() : nullptr; }

    Ref<SceneObject> m_parent, m_root;
    // A Ref tests false once its component is destroyed; the tests see the end of the worker that
    // way.
    Ref<SwitchWorker> m_worker;
};

TEST_F(SwitchWorkerTest, ProgressClimbsSmoothlyJumpsAndDropsAtOnce) {
    ASSERT_TRUE(Screen());
    EXPECT_EQ(Screen()->mWorker.Get(), m_worker.Get());
    Send({1, 0.5});
    E().RunFrames(1);
    const float first = m_worker->GetProgress();
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(first, 0.5f);  // eased, not jumped
    float last = first;
    for (int i = 0; i < 10; ++i) {
        E().RunFrames(1);
        EXPECT_GE(m_worker->GetProgress(), last);
        last = m_worker->GetProgress();
    }
    // Eleven frames have run since the event, and the easing is still short of its target.
    EXPECT_LT(last, 0.5f);
    E().RunFrames(60);
    EXPECT_FLOAT_EQ(m_worker->GetProgress(), 0.5f);  // within a step of the target it settles on it

    Send({1, 0.3});
    E().RunFrames(1);
    EXPECT_FLOAT_EQ(m_worker->GetProgress(), 0.3f);  // a lower target: at once

    Send({0, 0.8});
    EXPECT_FLOAT_EQ(m_worker->GetProgress(), 0.8f);  // a jump, before any frame
    // The jump has to move the target as well: were it still 0.3, this frame would drop the
    // progress back at once, as a lower target does.
    E().RunFrames(1);
    EXPECT_FLOAT_EQ(m_worker->GetProgress(), 0.8f);

    Send({2, "Loading the game"});
    EXPECT_EQ(m_worker->GetDescribe(), "Loading the game");
    E().RunFrames(1);
    EXPECT_EQ(Screen()->mText->GetText(), "Loading the game");

    // Malformed events change nothing: too short, an unknown code, no number.
    Send({1});
    Send({9, 0.1});
    Send({1, "not a number"});
    Send({"x", 0.1});
    // The frame gives a wrongly accepted event time to show: 0.1 taken as a target would pull the
    // progress down from 0.8 at once.
    E().RunFrames(1);
    EXPECT_FLOAT_EQ(m_worker->GetProgress(), 0.8f);
    EXPECT_TRUE(m_worker);
}

TEST_F(SwitchWorkerTest, CodeThreeEndsTheWorkerAndTheScreenFinishesWithinHalfASecond) {
    Send({1, 0.99});
    E().RunFrames(30);
    Send({3, 0});
    EXPECT_EQ(EventManager::Inst().HandlerCount(16), 0u);  // deaf at once
    E().RunFrames(1);
    EXPECT_FALSE(m_worker);
    ASSERT_TRUE(Screen());  // the screen finishes on its own
    // Timing starts after the frame in which the worker goes, so the limit below covers just the
    // screen's own finish. The 0.05 above half a second leaves room for the end being seen only
    // between frames.
    const double since = engine::Time::GetTime();
    ASSERT_TRUE(E().RunUntil([&] { return Screen() == nullptr; }, 100));
    EXPECT_LE(engine::Time::GetTime() - since, 0.55);
    // Events after the end reach nobody.
    Send({0, 0.2});
}

TEST_F(SwitchWorkerTest, CodeFourClosesTheScreenAtOnce) {
    test::LogRecorder log;
    Send({4, 0});
    EXPECT_TRUE(log.Contains("INFO 关闭 加载界面"));
    // Unlike after code 3, the screen goes in the same frame as the worker, with no finish of its
    // own.
    E().RunFrames(1);
    EXPECT_FALSE(m_worker);
    EXPECT_EQ(Screen(), nullptr);
}

// Boots a whole hall and calls the Util functions on it. The network is forced to unreachable, so
// the boot does not depend on the connection of the machine that runs the tests.
class SwitchFlowTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        engine::Reachability::SetOverride(engine::NetworkReachability::eNotReachable);
    }
    void TearDown() override {
        // The override outlives the fixture object, so later tests in the process would also run
        // offline if it were not lifted here.
        engine::Reachability::SetOverride(std::nullopt);
        ResUtil::Reset();
        ShellFixture::TearDown();
    }
    // Boots the hall "hall" offline (its update pass ends at once), as the start scene does.
    void BootHall() {
        WritePackageFile("Resources/config.json", R"({"ver":1,"PlatName":"hall","delay":0,"offnet":1})");
        RestartShell();
        // Installed bundles are scrambled with the set the boot installs.
        ResUtil::InstallBootParameters(true);
        // The game's files are laid down along with the hall's. The folder name is lower case
        // because StartGame("Fish") ends up with a data path of "fish/".
        for (auto [app, ext] : {std::pair{"hall", AppConst::PlatExNm}, std::pair{"fish", AppConst::GameExNm}}) {
            const std::string dir = AppFacade::GetDataPathByGameName(app);
            test::WriteMinimalResources(dir, ext);
            const std::string manifest = dir + "/StreamingAssets" + ext;
            test::WriteFileBytes(manifest, ResUtil::Encypt(test::ReadFileBytes(manifest)));
        }
        SceneObject::Create("GameManager")->AddComponent<AppStart>();
        ASSERT_TRUE(E().RunUntil([] { return PlatGm() && PlatGm()->IsInitedOk(); }, 50));
    }
    // Null while no hall exists, as between Restart and the new boot, so the wait conditions test
    // it before they ask IsInitedOk.
    static GameManager* PlatGm() {
        auto p = AppFacade::PeekApp(FaceType::ePlat);
        return p ? p->GetManager<GameManager>(ManagerName::Game) : nullptr;
    }
};

TEST_F(SwitchFlowTest, AGameRunsBesideTheHallUntilItIsQuit) {
    BootHall();
    auto hall = AppFacade::PeekApp(FaceType::ePlat);
    // Recording starts before StartGame, so a stage sent during that call is not missed.
    test::EventRecorder startGame(101);
    Util::StartGame("Fish");
    auto game = AppFacade::PeekApp(FaceType::eGame);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->GameName(), "Fish");
    EXPECT_EQ(game->DataPath(), AppFacade::GetDataRootPath() + "fish/");
    EXPECT_EQ(game->PackExtName(), ".abpack");
    SceneObject* gameRoot = game->PeekAppGameManager();
    ASSERT_TRUE(gameRoot);
    EXPECT_NE(gameRoot, hall->PeekAppGameManager());
    for (const char* name : {"LuaManager", "PanelManager", "TimeManager", "ResourceManager", "ThreadManager", "GameManager"})
        EXPECT_TRUE(game->HasManager(name)) << name;
    // Keeps the calls whose first argument is "Fish", so a stage sent under another name would not
    // upset the count or the comparison.
    auto fishStages = [&] {
        std::vector<EventArgs> out;
        for (const auto& c : startGame.calls)
            if (c.at(0) == EventValue("Fish")) out.push_back(c);
        return out;
    };
    ASSERT_TRUE(E().RunUntil([&] { return fishStages().size() >= 2; }, 50));
    // The wait ends at two stages, but the whole list is compared, so a wrong order or a third
    // stage sent by then fails too.
    EXPECT_EQ(fishStages(), (std::vector<EventArgs>{{"Fish", 1}, {"Fish", 7}}));

    Util::QuitGame();
    EXPECT_EQ(AppFacade::PeekApp(FaceType::eGame), nullptr);
    // PeekApp gives up the game at once, while its root needs a frame to go. The game variable
    // stays usable although the facade is no longer registered.
    E().RunFrames(1);
    EXPECT_EQ(game->PeekAppGameManager(), nullptr);  // root, managers and script machine gone
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), hall);
    EXPECT_TRUE(hall->PeekAppGameManager());
}

TEST_F(SwitchFlowTest, GameNamesThatWouldLeaveTheDataRootAreRefused) {
    BootHall();
    // These names step up a folder, hold a separator or a drive colon, are blank, or hold a
    // character with a meaning in URLs; "x%2e", for one, percent-decodes to "x.".
    for (const char* bad : {"../hall", "..", "a/b", "a\\b", "C:", "x?y", "x#y", "x%2e", " "}) {
        test::LogRecorder log;
        Util::StartGame(bad);
        EXPECT_EQ(AppFacade::PeekApp(FaceType::eGame), nullptr) << bad;
        EXPECT_TRUE(log.Contains("StartGame: refused game name")) << bad;
    }
    EXPECT_TRUE(AppFacade::IsGameName("Fish_2.1-x"));
    // The length is given because a string built from the literal alone would stop at the zero
    // byte and test just "a".
    EXPECT_FALSE(AppFacade::IsGameName(std::string("a\0b", 3)));
}

TEST_F(SwitchFlowTest, RestartRebuildsTheHallEmptiesTheBusAndKeepsTheGame) {
    BootHall();
    auto hall = AppFacade::PeekApp(FaceType::ePlat);
    Util::StartGame("Fish");
    auto game = AppFacade::PeekApp(FaceType::eGame);
    E().RunFrames(5);
    SceneObject* oldBoot = E().GetScene().Find("/GameManager");
    ASSERT_TRUE(oldBoot);
    int calls = 0;
    // This handler is the test's own and belongs to neither hall nor game, so its removal shows
    // that Restart clears more than the hall's handlers.
    EventManager::Inst().Register(300, EventHandler_mgr(&calls, &calls, [&](EventArgs&) { ++calls; }));

    Util::Restart();
    EXPECT_EQ(EventManager::Inst().HandlerCount(300), 0u);
    EventManager::Inst().Send(300, EventArgs{});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);  // cleared; the new boot starts it
    ASSERT_TRUE(E().RunUntil([&] { return PlatGm() && PlatGm()->IsInitedOk(); }, 50));
    EXPECT_NE(AppFacade::PeekApp(FaceType::ePlat), hall);
    SceneObject* newBoot = E().GetScene().Find("/GameManager");
    ASSERT_TRUE(newBoot);
    // Compares addresses only. The old object may be destroyed by now, so oldBoot must not be
    // followed.
    EXPECT_NE(newBoot, oldBoot);
    EXPECT_TRUE(newBoot->GetComponent<AppStart>());
    EXPECT_EQ(EventManager::Inst().HandlerCount(18), 1u);  // the new boot's handlers only
    EXPECT_EQ(AppFacade::PeekApp(FaceType::eGame), game);
    EXPECT_TRUE(game->PeekAppGameManager());
    EXPECT_TRUE(game->GetManager<LuaManager>(ManagerName::Lua));
}

TEST_F(SwitchFlowTest, ShowSwitchUIAndSetFacade) {
    Util::ShowSwitchUI();  // no hall yet: nothing
    BootHall();
    Util::ShowSwitchUI();
    Util::ShowSwitchUI();
    SceneObject* root = AppFacade::PeekApp(FaceType::ePlat)->PeekAppGameManager();
    EXPECT_EQ(root->GetComponents<SwitchWorker>().size(), 1u);

    auto go = SceneObject::Create("panel");
    Util::SetFacade(go.Get(), 1);
    Util::SetFacade(go.Get(), 0);
    // The wrapper is added once and then changed in place. The call with 0 ties it to the hall,
    // and this one must leave that tie alone.
    Util::SetFacade(go.Get(), 2);  // no such facade: unchanged
    ASSERT_EQ(go->GetComponents<AppFacadeWrapper>().size(), 1u);
    EXPECT_EQ(go->GetComponent<AppFacadeWrapper>()->appFacade, AppFacade::PeekApp(FaceType::ePlat));
}

}  // namespace
}  // namespace kestrel
