#include <gtest/gtest.h>

#include <cmath>

#include "boot/AppConst.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "engine/SceneObject.h"
#include "engine/media/VideoPlayer.h"
#include "facades/AppFacade.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "platform/VideoManager.h"
#include "scripting/LuaManager.h"
#include "support/BundleFixtures.h"
#include "support/MediaFixtures.h"
#include "support/ShellFixture.h"
#include "ui/LoadingUI.h"

namespace kestrel {
namespace {

using engine::media::MediaSource;
using Step = VideoManager::Step;

class VideoManagerTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        AppConst::bEnableOffnet = true;  // an update pass without a server ends at once
        engine::Reachability::SetOverride(engine::NetworkReachability::eNotReachable);
        AppConst::PlatGameName = "hall";
    }
    void TearDown() override {
        engine::Reachability::SetOverride(std::nullopt);
        ShellFixture::TearDown();
    }
    AppFacade::Ptr StartHall() {
        auto f = AppFacade::GetApp(FaceType::ePlat);
        test::WriteMinimalResources(AppFacade::GetDataPathByGameName(f->GameName()), f->PackExtName());
        f->StartUp("");
        return f;
    }
    static bool ScriptsStarted(const AppFacade::Ptr& f) {
        return f->GetManager<LuaManager>(ManagerName::Lua)->IsStarted();
    }
    MediaSource Clip(int seconds, bool bAudio) {
        const std::string name = "intro" + std::to_string(seconds) + (bAudio ? "a" : "") + ".mp4";
        return MediaSource::FromFile(test::MakeCountingVideo(name, 320, 180, 25, 25 * seconds, bAudio).string());
    }
    // One frame of 1/50 s; the decoder is let ahead first (wall time) while the clip plays, and
    // every false -> true turn of the game managers' switches is counted.
    void Frame(VideoManager* vm) {
        if (m_vm && m_vm->player) m_vm->player->WaitForDecoder();
        E().Tick(0.02);
        const bool now = GameManager::canUpdate && GameManager::canLoad;
        if (now && !m_bWasReleased) {
            ++m_releases;
            m_releasedAt = E().GetClock().GetTime();
        }
        if (!now && m_bWasReleased) ADD_FAILURE() << "held again at " << E().GetClock().GetTime();
        m_bWasReleased = now;
    }
    VideoManager* Place(const MediaSource& clip, float videoTime, float fadeTime = 1) {
        m_vm = VideoManager::CreateInScene(nullptr, clip, videoTime, fadeTime);
        m_bWasReleased = GameManager::canUpdate && GameManager::canLoad;
        return m_vm.Get();
    }

    engine::Ref<VideoManager> m_vm;
    bool m_bWasReleased = true;
    int m_releases = 0;
    double m_releasedAt = -1;
};

TEST_F(VideoManagerTest, PlaysTheClipFadesToBlackAndThenLetsTheHallLoad) {
    LoadingUI::bCanLoadNew = false;
    test::EventRecorder switchProgress(16);
    VideoManager* vm = Place(Clip(3, true), 3, 1);
    EXPECT_FALSE(GameManager::canUpdate);
    EXPECT_FALSE(GameManager::canLoad);
    EXPECT_TRUE(LoadingUI::bCanLoadNew);
    EXPECT_EQ(vm->GetStep(), Step::waitStart);
    ASSERT_TRUE(vm->img && vm->rt);
    EXPECT_FALSE(vm->img->IsEnabled());
    EXPECT_EQ(vm->img->texture, vm->rt);
    EXPECT_EQ(vm->rt->GetWidth(), 1280);
    EXPECT_EQ(vm->rt->GetHeight(), 720);
    auto rt = vm->rt;
    engine::Ref<engine::SceneObject> panel = vm->panelGo;

    auto hall = StartHall();  // no update mode: its files are ready at once, its loading waits
    E().RunFrames(1);
    EXPECT_TRUE(hall->GetManager<GameManager>(ManagerName::Game)->IsInitedOk());

    double playStart = -1;
    bool bFaded = false;
    while (m_vm && m_vm->GetStep() != Step::end && E().GetClock().GetTime() < 10) {
        Frame(vm);
        if (!m_vm || vm->GetStep() == Step::end) break;
        ASSERT_EQ(m_releases, 0) << "released while the clip plays";
        EXPECT_FALSE(ScriptsStarted(hall));
        if (vm->GetStep() != Step::waitEnd) continue;
        if (playStart < 0) playStart = E().GetClock().GetTime();
        EXPECT_TRUE(vm->img->IsEnabled());
        const double t = vm->player->GetTime();
        // The picture of its time, darkened linearly over the last second.
        EXPECT_EQ(test::ReadFrameNumber(rt->GetPixels32().data(), 1280, 720), std::min(int(std::floor(t * 25 + 1e-4)), 74))
            << t;
        const float expected = t < 2.0 ? 1.0f : static_cast<float>(3.0 - t);
        EXPECT_NEAR(vm->img->color.r, expected, 1e-4) << t;
        EXPECT_EQ(vm->img->color.r, vm->img->color.b);
        EXPECT_EQ(vm->img->color.a, 1.0f);
        bFaded |= vm->img->color.r < 0.05f;
    }
    ASSERT_TRUE(m_vm);
    EXPECT_EQ(vm->GetStep(), Step::end);
    EXPECT_TRUE(bFaded);
    EXPECT_EQ(vm->img->color, (engine::Color{0, 0, 0, 1}));  // black at the end
    EXPECT_EQ(m_releases, 1);
    EXPECT_NEAR(m_releasedAt - playStart, 3.0, 0.03);
    EXPECT_EQ(switchProgress.calls, (std::vector<EventArgs>{{2, ""}}));  // the hall was ready

    Frame(vm);  // the end step: the hall loads, the target goes back, the panel goes
    EXPECT_FALSE(rt->IsCreated());
    EXPECT_FALSE(panel);
    EXPECT_FALSE(m_vm);
    EXPECT_TRUE(E().RunUntil([&] { return ScriptsStarted(hall); }, 20));
    for (int i = 0; i < 20; ++i) Frame(nullptr);
    EXPECT_EQ(m_releases, 1);
}

// The switch screen's description is cleared only when the hall's files were ready in time.
TEST_F(VideoManagerTest, SwitchProgressOnlyWhenTheHallIsReady) {
    for (bool bUpdate : {false, true}) {
        SCOPED_TRACE(bUpdate ? "the hall waits for its update" : "the hall's files are ready");
        RestartShell();
        AppConst::PlatGameName = "hall";
        AppConst::bEnableOffnet = true;
        AppConst::UpdateMode = bUpdate;
        test::EventRecorder switchProgress(16);
        m_releases = 0;
        Place(Clip(1, false), 1, 0.5f);
        auto hall = StartHall();
        while (m_vm && E().GetClock().GetTime() < 5) Frame(m_vm.Get());
        EXPECT_EQ(m_releases, 1);
        EXPECT_EQ(switchProgress.calls.size(), bUpdate ? 0u : 1u);
        // Either way the hall goes on to its scripts.
        EXPECT_TRUE(E().RunUntil([&] { return ScriptsStarted(hall); }, 30));
    }
}

// A clip shorter than VideoTime ends the playing step after VideoTime seconds.
TEST_F(VideoManagerTest, AShortClipEndsAfterVideoTime) {
    VideoManager* vm = Place(Clip(1, false), 2.5f, 1);
    double playStart = -1;
    while (m_vm && m_vm->GetStep() != Step::end && E().GetClock().GetTime() < 10) {
        Frame(vm);
        if (m_vm && vm->GetStep() == Step::waitEnd && playStart < 0) playStart = E().GetClock().GetTime();
    }
    EXPECT_EQ(m_releases, 1);
    EXPECT_NEAR(m_releasedAt - playStart, 2.5, 0.03);
}

// A clip that cannot be opened releases the game managers in the frame that finds it out; one
// that never gets to play releases them after VideoTime + StartMargin; each says why.
TEST_F(VideoManagerTest, AFailedOrStalledClipNeverHoldsTheStartForGood) {
    struct Case {
        const char* name;
        bool bReadable;
        bool bPlayerDisabled;  // a player that never prepares nor plays
        bool bPausedByScene;   // prepared, but something keeps it from playing
        double releasedBy;     // game seconds after creation
        const char* why;
    } cases[] = {
        {"unreadable", false, false, false, 0.02, "cannot be played"},
        {"never prepared", true, true, false, 10.0, "was not prepared within 10 s"},
        {"never playing", true, false, true, 10.0, "did not start playing within 10 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartShell();
        test::LogRecorder log;
        test::TempDir dir;
        test::WriteFileBytes(dir.path / "broken.mp4", "not a video at all");
        m_releases = 0;
        VideoManager* vm = Place(c.bReadable ? Clip(1, false) : MediaSource::FromFile((dir.path / "broken.mp4").string()), 8);
        engine::Ref<engine::SceneObject> panel = vm->panelGo;
        if (c.bPlayerDisabled) vm->player->SetEnabled(false);
        if (!c.bReadable) vm->player->WaitForDecoder();  // the decoder finds out in wall time
        const double created = E().GetClock().GetTime();
        while (m_releases == 0 && E().GetClock().GetTime() - created < 20) {
            if (c.bPausedByScene && m_vm && m_vm->player) m_vm->player->Pause();
            Frame(vm);
        }
        EXPECT_EQ(m_releases, 1);
        EXPECT_NEAR(m_releasedAt - created, c.releasedBy, 0.021);  // within a frame
        EXPECT_TRUE(log.Contains("VideoManager: the intro video")) << c.name;
        EXPECT_TRUE(log.Contains(c.why));
        for (int i = 0; i < 3; ++i) Frame(nullptr);
        EXPECT_FALSE(panel);  // the panel goes as after a clip that played
        EXPECT_EQ(m_releases, 1);
    }
}

}  // namespace
}  // namespace kestrel
