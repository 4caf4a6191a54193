// The game update from the hall (Util.UpdateRes): its events on UpdateRes (26) against a
// loopback update server, on both download paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "engine/NetworkReachability.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/ManagerName.h"
#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttp.h"
#include "support/ShellFixture.h"
#include "update/LoadFileWorker.h"
#include "update/PumpFrames.h"
#include "update/ThreadManager.h"
#include "update/UpdateResWorker.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// The codes of the events recorded, with the real time each arrived at.
struct Seen {
    // Each event holds the game's name at 0, the code at 1 and the code's own values after that,
    // as in {"Fish", 4, 1}. A progress event (code 2) has four entries: bytes done at 2 and the
    // total at 3.
    std::vector<EventArgs> events;
    // Filled in step with events, so at[i] belongs to events[i].
    std::vector<double> at;
    // Progress events are left out by default because their number depends on timing; what remains
    // can be compared with a fixed sequence.
    std::vector<int> Codes(bool bWithProgress = false) const {
        std::vector<int> out;
        for (const auto& e : events)
            if (bWithProgress || e.at(1).ToInt32() != 2) out.push_back(e.at(1).ToInt32());
        return out;
    }
};

// Runs the worker in the hall app against m_server. A test publishes a game's list, starts the
// worker, pumps frames until the worker has removed itself, then compares the recorded codes and
// the files on disk.
class UpdateResWorkerTest : public ShellFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        AppConst::PlatGameName = "hall";
        AppConst::WebUrl = m_server.Root();
        // 2: the fast update (on the download thread).
        AppConst::LoadType = GetParam() == 0 ? 0 : 1;
        DeploymentSettings::Get().fastUpdate = GetParam() == 2;
        // The internet probe has its own address on the same server, so a test can break WebUrl
        // alone and still have "the internet" answer.
        DeploymentSettings::Get().internetProbeUrl = m_server.Root() + "internet.html";
        m_server.Put("internet.html", "<html></html>");
        m_server.Put("ping.txt", "ok");
        // Fixes the reported reachability, so the result does not depend on the machine's own
        // network; TearDown lifts it with nullopt.
        engine::Reachability::SetOverride(engine::NetworkReachability::eReachableViaLocalAreaNetwork);
        m_hall = AppFacade::GetApp(FaceType::ePlat);
        m_hall->AddManager<ThreadManager>(ManagerName::Thread);
        m_tm = m_hall->GetManager<ThreadManager>(ManagerName::Thread);
        // The handler writes to this fixture through `this`, so it is kept in a member and
        // unregistered with the same object before the fixture goes away.
        m_handler = EventHandler_mgr(&m_seen, &m_seen, [this](EventArgs& a) {
            m_seen.events.push_back(a);
            m_seen.at.push_back(engine::Time::GetRealtimeSinceStartup());
        });
        EventManager::Inst().Register(26, m_handler);
    }
    void TearDown() override {
        EventManager::Inst().UnRegister(26, m_handler);
        m_server.Stop();
        engine::Reachability::SetOverride(std::nullopt);
        // The settings are shared through Get(), so fastUpdate and the probe address would
        // otherwise carry over into the next test.
        DeploymentSettings::Reset();
        ShellFixture::TearDown();
    }
    // The game's list on the server under name (its letters as given).
    std::string Publish(const std::string& name, const std::map<std::string, std::string>& files) {
        std::string list;
        for (auto& [path, body] : files) {
            m_server.Put(name + "/" + path, body);
            // One line per file: path|md5|size, so a file "a.txt" holding "a" ends in "|1". The
            // returned text is byte for byte what the server hands out, which lets a test compare
            // it and its md5 with the stored copies.
            list += path + "|" + Util::md5(body) + "|" + std::to_string(body.size()) + "\n";
        }
        m_server.Put(name + "/files.txt", list);
        return list;
    }
    UpdateResWorker* Start(const std::string& name) {
        auto* w = m_hall->AppGameManager().AddComponent<UpdateResWorker>();
        // The Ref turns false once the component is gone, which is how RunToEnd knows that the
        // pass is over. The raw pointer returned must not be used after that.
        m_worker = engine::Ref<UpdateResWorker>(w);
        w->UpdateRes(name);
        return w;
    }
    // 3000 frames of 1/30 s bound a run to 100 s of game time.
    bool Pump(const std::function<bool()>& done, int frames = 3000) { return PumpFrames(E(), done, frames, std::chrono::microseconds(300)); }
    bool RunToEnd() { return Pump([&] { return !m_worker; }); }
    // No separator is added, so this relies on the data path ending in one. Pass the lower-cased
    // name, as files are stored under it.
    std::string Local(const std::string& app, const std::string& rel) { return AppFacade::GetDataPathByGameName(app) + rel; }

    UpdateTestServer m_server;
    AppFacade::Ptr m_hall;
    ThreadManager* m_tm = nullptr;
    engine::Ref<UpdateResWorker> m_worker;
    // Assigning {} between two passes of one test empties both vectors in place, so the registered
    // handler goes on recording into the same object.
    Seen m_seen;
    EventHandler_mgr m_handler;
};

TEST_P(UpdateResWorkerTest, UpdatesAGameAndReportsEachStage) {
    const std::map<std::string, std::string> files = {
        {"lua.abpack", std::string(200 * 1024, 'l')}, {"ui/board.abpack", "board"}, {"AbAssetsId.txt", "1|ui/board|b|GameObject\n"}};
    const std::string list = Publish("Fish", files);
    test::WriteFileBytes(Local("fish", "stale.txt"), "old");
    // The old local list names stale.txt with its correct hash and size, and the new list does not
    // name it, so the update has to delete it.
    test::WriteFileBytes(Local("fish", "files.txt"), "stale.txt|" + Util::md5("old") + "|3\n");
    Start("Fish");
    ASSERT_TRUE(RunToEnd());

    // Stored under the lower-cased name, asked for with the letters as passed.
    for (auto& [path, body] : files) EXPECT_EQ(ReadFileBytes(Local("fish", path)), body) << path;
    EXPECT_FALSE(fs::exists(Local("fish", "stale.txt")));
    EXPECT_EQ(ReadFileBytes(Local("fish", "files.txt")), list);
    EXPECT_EQ(ReadFileBytes(Local("fish", "md5.txt")), Util::md5(list));
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 5, 6}));
    ASSERT_GE(m_seen.events.size(), 4u);
    EXPECT_EQ(m_seen.events.front(), (EventArgs{"Fish", 4, 1}));
    EXPECT_EQ(m_seen.events.back(), (EventArgs{"Fish", 6, 1}));
    std::vector<EventArgs> ends;
    for (auto& e : m_seen.events)
        if (e.at(1).ToInt32() == 5) ends.push_back(e);
    EXPECT_EQ(ends, (std::vector<EventArgs>{{"Fish", 5, "Fish"}}));
    // Progress every 0.3 s: bytes done and total, as floats, the bytes only growing.
    float lastDone = -1, total = 0;
    // lastDone starts at -1 so that a first report of 0 bytes passes the growth check.
    for (size_t i = 0; i < m_seen.events.size(); ++i) {
        const auto& e = m_seen.events[i];
        if (e.at(1).ToInt32() != 2) continue;
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[2].GetKind(), EventValue::eFloat);
        EXPECT_GE(e[2].AsFloat(), lastDone);
        lastDone = e[2].AsFloat();
        total = e[3].AsFloat();
    }
    // The fast update may be done before its first report after the plan (every 0.3 s).
    if (GetParam() != 2 || total != 0) {
        // 204800 + 5 + 24 = 204829 bytes, the three bodies added up; a float holds whole numbers
        // of this size exactly, so equality is fine.
        EXPECT_EQ(total, float(200 * 1024 + 5 + 24));
    }
    EXPECT_LE(lastDone, total);
    EXPECT_FALSE(m_tm->HasReceiver());

    // A second request finds everything current: no download, totals 0.
    m_seen = {};
    // Taken after the first pass, so the difference counts the second pass's requests alone.
    const int hits = m_server.TotalHits();
    Start("Fish");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 5, 6}));
    EXPECT_EQ(m_server.TotalHits() - hits, 2);  // ping and list only
    for (auto& e : m_seen.events) {
        if (e.at(1).ToInt32() == 2) {
            EXPECT_EQ(e[3].AsFloat(), 0.0f);
        }
    }
}

TEST_P(UpdateResWorkerTest, EachFailureEndsThePassWithOneEventAndTheEnd) {
    // The server answers the probe but has no list for the game.
    Start("Crab");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 3, 6}));

    // A listed file that cannot be hashed (a folder stands where it should be).
    m_seen = {};
    Publish("Crab", {{"a.txt", "a"}});
    // The list can now be fetched, so the pass gets further than before, yet it ends with the same
    // code 3.
    fs::create_directories(Local("crab", "a.txt"));
    Start("Crab");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 3, 6}));

    // The update server is down, the internet answers.
    m_seen = {};
    // Nothing is expected to listen on port 1, so the ping fails while the internet probe still
    // reaches m_server. That gives code 1 with value 2; value 1 stands for neither answering.
    AppConst::WebUrl = "http://127.0.0.1:1/";
    Start("Crab");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 1, 6}));
    for (auto& e : m_seen.events) {
        if (e.at(1).ToInt32() == 1) {
            EXPECT_EQ(e, (EventArgs{"Crab", 1, 2}));
        }
    }
}

TEST_P(UpdateResWorkerTest, EveryProbeTimingOutGivesNoNetworkAfterThirteenSeconds) {
    LoopbackHttp silent;
    // The handler holds every request, so a probe can end only by its own time-out; both addresses
    // below lead here.
    silent.server.Get(R"(/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        silent.Stall(60);
        res.set_content("late", "text/plain");
    });
    silent.Start();
    AppConst::WebUrl = silent.Url("/");
    DeploymentSettings::Get().internetProbeUrl = silent.Url("/internet.html");
    Start("Fish");
    // 1000 frames are about 33 s of game time, well beyond the 13 s expected (390 frames).
    ASSERT_TRUE(Pump([&] { return !m_worker; }, 1000));  // virtual time: about 400 frames
    silent.BeginStop();
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 1, 6}));
    double began = 0, badNet = 0;
    for (size_t i = 0; i < m_seen.events.size(); ++i) {
        if (m_seen.events[i] == EventArgs{"Fish", 4, 2}) began = m_seen.at[i];
        if (m_seen.events[i] == EventArgs{"Fish", 1, 1}) badNet = m_seen.at[i];
    }
    // Counted from the second code 4 event, which leaves out the time before it. The three waits
    // add up to 13 s, and 0.3 s allows nine frames of slack.
    EXPECT_NEAR(badNet - began, 3 + 7 + 3, 0.3);
}

TEST_P(UpdateResWorkerTest, CancellingDuringADownloadSendsNothingMore) {
    Publish("Fish", {{"big.bin", std::string(4 * 1024 * 1024, 'b')}});
    m_server.SetFault("Fish/big.bin", UpdateTestServer::Fault::eStall, 1024 * 1024);
    Start("Fish");
    ASSERT_TRUE(Pump([&] { return m_server.Hits("Fish/big.bin") > 0; }));
    // A condition that never holds makes Pump run exactly 20 frames, about 0.7 s, with the
    // transfer stalled after 1 MiB of 4.
    Pump([] { return false; }, 20);
    Util::CancelUpdateRes();  // no hall game manager: nothing
    EXPECT_TRUE(m_worker);
    m_worker->Cancel();
    // Counted before the stall is released, so an event caused by the remaining 3 MiB would show
    // up as a difference.
    const size_t seen = m_seen.events.size();
    m_server.ReleaseStalls();
    // 100 frames are about 3.3 s, room for some eleven progress reports at one every 0.3 s if the
    // worker were still sending.
    Pump([] { return false; }, 100);  // several seconds of frames
    EXPECT_FALSE(m_worker);
    EXPECT_EQ(m_seen.events.size(), seen);
    EXPECT_FALSE(m_tm->HasReceiver());
    // md5.txt marks a finished update, so a cancelled one must not leave it behind.
    EXPECT_FALSE(fs::exists(Local("fish", "md5.txt")));
}

TEST_P(UpdateResWorkerTest, AScriptsLoadFileInFlightIsNeitherCancelledNorRobbed) {
    Publish("Fish", {{"a.txt", "a"}});
    m_server.Put("other/pic.png", std::string(512 * 1024, 'p'));
    m_server.SetFault("other/pic.png", UpdateTestServer::Fault::eStall, 1024);
    test::EventRecorder loadFile(18);
    auto* loader = engine::SceneObject::Create("boot")->AddComponent<LoadFileWorker>();
    engine::Ref<LoadFileWorker> loading(loader);  // it removes itself once done
    const std::string picPath = (m_data / "pics/pic.png").string();
    loader->Load(m_server.Root() + "other/pic.png", picPath);
    // The script's load must have reached the server before the update starts, or the two would
    // not overlap.
    ASSERT_TRUE(Pump([&] { return m_server.Hits("other/pic.png") > 0; }));
    Start("Fish");
    // Two seconds of frames with the load stalled give the update time to disturb it.
    Pump([] { return false; }, 60);
    m_server.ReleaseStalls();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_seen.Codes(), (std::vector<int>{4, 4, 5, 6}));
    // The fast update does not wait for the script's load: it may end first.
    ASSERT_TRUE(Pump([&] { return !loading; }));
    // The whole 512 KiB must arrive, not just the 1024 bytes sent before the stall.
    EXPECT_EQ(ReadFileBytes(picPath), std::string(512 * 1024, 'p'));
    ASSERT_FALSE(loadFile.calls.empty());
    EXPECT_EQ(loadFile.calls.back(), (EventArgs{2, m_server.Root() + "other/pic.png"}));
}

// Test names must be unique within a suite, and any value other than 1 or 2 is named "MainThread",
// so a new load type needs its own name here.
INSTANTIATE_TEST_SUITE_P(BothPaths, UpdateResWorkerTest, ::testing::Values(1, 0, 2), [](const ::testing::TestParamInfo<int>& i) {
    return i.param == 1 ? "Thread" : i.param == 2 ? "Fast" : "MainThread";
});

}  // namespace
}  // namespace kestrel::test
