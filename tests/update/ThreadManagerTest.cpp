#include "update/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"
#include "support/HostProcess.h"
#include "update/AtomicFile.h"
#include "update/ProgressWord.h"
#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "update/PumpFrames.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Records what the download service tells it; called from any thread.
struct Recorder {
    void On(const NotiData& d) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(d);
    }
    NotiReceiver Receiver() { return NotiReceiver::Bind<Recorder, &Recorder::On>(this); }
    std::vector<NotiData> Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    bool HeardOf(const std::string& file) {
        for (auto& d : Seen())
            if (d.evFile == file || d.Text() == file) return true;
        return false;
    }
    std::vector<std::string> Completed() {
        std::vector<std::string> out;
        for (auto& d : Seen())
            if (d.evName == NotiConst::UPDATE_DOWNLOAD) out.push_back(d.Text());
        return out;
    }
    int64_t LastBytes() {
        int64_t b = -1;
        for (auto& d : Seen())
            if (d.evName == NotiConst::UPDATE_PROGRESS) b = ProgressWord::Bytes(d.Word());
        return b;
    }
    std::mutex mutex;
    std::vector<NotiData> seen;
};

std::string Body(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
    return s;
}

class ThreadManagerTest : public EngineFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_savedLoadType = AppConst::LoadType;
        // 2: the fast update's transfer set (on the download thread, like load type 1).
        AppConst::LoadType = GetParam() == 0 ? 0 : 1;
        DeploymentSettings::Get().fastUpdate = GetParam() == 2;
        m_go = engine::SceneObject::Create("AppGameManager");
        m_mgr = m_go->AddComponent<ThreadManager>();
        E().RunFrames(1);
    }
    void TearDown() override {
        m_mgr = nullptr;
        m_go = nullptr;
        m_engine.reset();
        AppConst::LoadType = m_savedLoadType;
        DeploymentSettings::Get().fastUpdate = false;
        ThreadManager::SetPassMillis(ThreadManager::PASS_MILLIS);
        EngineFixture::TearDown();
    }
    ThreadEvent Download(const std::string& url, const fs::path& file) {
        return ThreadEvent(NotiConst::UPDATE_DOWNLOAD, {url, file.string()});
    }
    // Frames with a short real pause each, so the transfer's thread (or the engine's pump)
    // gets on; bounded.
    bool PumpUntil(const std::function<bool()>& done, int maxFrames = 400) {
        return PumpFrames(E(), done, maxFrames, std::chrono::milliseconds(5));
    }

    UpdateTestServer m_server;
    engine::Ref<engine::SceneObject> m_go;
    ThreadManager* m_mgr = nullptr;
    int m_savedLoadType = 1;
};

// The same download behaviour on both transfer paths.
TEST_P(ThreadManagerTest, DownloadsReportProgressAndCompletion) {
    struct Case {
        const char* name;
        size_t size;
        UpdateTestServer::Fault fault;
    };
    const Case cases[] = {
        {"small.bin", 1000, UpdateTestServer::Fault::eNone},
        {"empty.bin", 0, UpdateTestServer::Fault::eNone},
        {"big.bin", 3 * 1024 * 1024 + 17, UpdateTestServer::Fault::eNone},
        // Past two write-back windows of the body's writer (8 MiB each).
        {"large.bin", 17 * 1024 * 1024 + 5, UpdateTestServer::Fault::eNone},
        // No Content-Length: completion once the transfer has ended without error.
        {"chunked.bin", 300 * 1024 + 5, UpdateTestServer::Fault::eChunked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        std::string body = Body(c.size, c.name[0]);
        m_server.Put(c.name, body);
        m_server.SetFault(c.name, c.fault);
        fs::path file = m_data / "sub" / c.name;
        fs::create_directories(file.parent_path());
        m_mgr->AddEvent(Download(m_server.Root() + c.name + "?v=1", file), rec.Receiver());
        ASSERT_TRUE(PumpUntil([&] { return !rec.Completed().empty(); }));
        EXPECT_EQ(rec.Completed(), std::vector<std::string>{file.string()});
        EXPECT_EQ(ReadFileBytes(file), body);
        EXPECT_FALSE(fs::exists(AtomicFile::PartPath(file.string())));
        auto seen = rec.Seen();
        // Completion is the last word, and no progress report claims more than the body.
        EXPECT_EQ(seen.back().evName, NotiConst::UPDATE_DOWNLOAD);
        for (auto& d : seen) {
            if (d.evName == NotiConst::UPDATE_PROGRESS) {
                EXPECT_LE(ProgressWord::Bytes(d.Word()), static_cast<int64_t>(c.size));
            }
        }
        m_mgr->RmEvent(nullptr, rec.Receiver());
    }
}

TEST_P(ThreadManagerTest, HttpErrorWritesNothingAndReportsNoCompletion) {
    Recorder rec;
    std::atomic<int> errors{0};
    const int hook = engine::Log::AddHook([&](const std::string& c, const std::string&, engine::LogLevel) {
        if (c.rfind("Download Error:", 0) == 0) ++errors;
    });
    fs::path file = m_data / "missing.bin";
    WriteFileBytes(file, "old");
    m_server.Put("e500.bin", "x");
    m_server.SetFault("e500.bin", UpdateTestServer::Fault::eStatus500);
    // Each job is over (its failure logged) before the next one is given.
    m_mgr->AddEvent(Download(m_server.Root() + "missing.bin", file), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return errors == 1; }));
    m_mgr->AddEvent(Download(m_server.Root() + "e500.bin", m_data / "e500.bin"), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return errors == 2; }));
    m_server.Put("good.bin", "good");
    m_mgr->AddEvent(Download(m_server.Root() + "good.bin", m_data / "good.bin"), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !rec.Completed().empty(); }));
    engine::Log::RemoveHook(hook);
    EXPECT_EQ(rec.Completed(), std::vector<std::string>{(m_data / "good.bin").string()});
    EXPECT_EQ(ReadFileBytes(file), "old");
    EXPECT_FALSE(fs::exists(m_data / "e500.bin"));
    EXPECT_FALSE(fs::exists(AtomicFile::PartPath(file.string())));
}

// Each job reports to the receiver that asked for it; RmEvent only detaches the receiver it
// names, and then cancels its transfers.
TEST_P(ThreadManagerTest, ReceiverSlotAndDetaching) {
    Recorder first, second, stranger;
    std::string body = Body(64 * 1024);
    m_server.Put("stall.bin", body);
    m_server.SetFault("stall.bin", UpdateTestServer::Fault::eStall, 16 * 1024);
    fs::path file = m_data / "stall.bin";
    m_mgr->AddEvent(Download(m_server.Root() + "extract-not-a-file", m_data / "nothing"), first.Receiver());
    m_mgr->AddEvent(Download(m_server.Root() + "stall.bin", file), second.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return second.LastBytes() >= 16 * 1024; }));
    EXPECT_EQ(first.LastBytes(), -1);
    EXPECT_TRUE(first.Completed().empty());
    EXPECT_FALSE(first.HeardOf(file.string()));

    m_mgr->RmEvent(nullptr, stranger.Receiver());
    EXPECT_TRUE(m_mgr->HasReceiver());
    m_mgr->RmEvent(nullptr, first.Receiver());
    EXPECT_TRUE(m_mgr->HasReceiver());
    m_mgr->RmEvent(nullptr, second.Receiver());
    EXPECT_FALSE(m_mgr->HasReceiver());
    size_t seenAtDetach = second.Seen().size();
    m_server.ReleaseStalls();
    // Jobs run one at a time: once a later job is complete, the detached one is over.
    Recorder third;
    m_server.Put("after.bin", "after");
    m_mgr->AddEvent(Download(m_server.Root() + "after.bin", m_data / "after.bin"), third.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !third.Completed().empty(); }));
    EXPECT_EQ(second.Seen().size(), seenAtDetach);
    EXPECT_TRUE(second.Completed().empty());
    // RmEvent cancels the file-transfer client only; a main-thread download runs on (its
    // receiver is gone, so nobody hears of it) and may write its file.
    if (GetParam() != 0) {
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(AtomicFile::PartPath(file.string())));
    }
}

// The game update and a script's load at once: each receiver hears of its own file only, and
// the one that started first still completes (except on the main-thread path, where a second
// download abandons the first).
TEST_P(ThreadManagerTest, TwoReceiversAtOnceHearOnlyTheirOwnFiles) {
    Recorder script, game;
    const std::string slow = Body(64 * 1024, 's');
    m_server.Put("slow.bin", slow);
    m_server.SetFault("slow.bin", UpdateTestServer::Fault::eStall, 8 * 1024);
    m_server.Put("game.bin", Body(3000, 'g'));
    const fs::path slowFile = m_data / "slow.bin", gameFile = m_data / "game.bin";
    m_mgr->AddEvent(Download(m_server.Root() + "slow.bin", slowFile), script.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return script.LastBytes() >= 8 * 1024; }));
    m_mgr->AddEvent(Download(m_server.Root() + "game.bin", gameFile), game.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !game.Completed().empty(); }));
    EXPECT_EQ(game.Completed(), std::vector<std::string>{gameFile.string()});
    EXPECT_FALSE(game.HeardOf(slowFile.string()));
    EXPECT_FALSE(script.HeardOf(gameFile.string()));
    m_server.ReleaseStalls();
    if (GetParam() != 0) {
        ASSERT_TRUE(PumpUntil([&] { return !script.Completed().empty(); }));
        EXPECT_EQ(script.Completed(), std::vector<std::string>{slowFile.string()});
        EXPECT_EQ(ReadFileBytes(slowFile), slow);
        EXPECT_FALSE(script.HeardOf(gameFile.string()));
    }
    EXPECT_EQ(game.Completed().size(), 1u);
    m_mgr->RmEvent(nullptr, script.Receiver());
    m_mgr->RmEvent(nullptr, game.Receiver());
}

TEST_P(ThreadManagerTest, ClearCancelsButKeepsReceiver) {
    Recorder rec;
    m_server.Put("stall.bin", Body(64 * 1024));
    m_server.SetFault("stall.bin", UpdateTestServer::Fault::eStall, 8 * 1024);
    fs::path file = m_data / "stall.bin";
    m_mgr->AddEvent(Download(m_server.Root() + "stall.bin", file), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return rec.LastBytes() >= 8 * 1024; }));
    m_mgr->Clear();
    EXPECT_TRUE(m_mgr->HasReceiver());
    m_server.ReleaseStalls();
    // Jobs run one at a time: once a later job is complete, the cleared one is over.
    m_server.Put("after.bin", "after");
    m_mgr->AddEvent(Download(m_server.Root() + "after.bin", m_data / "after.bin"), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !rec.Completed().empty(); }));
    EXPECT_EQ(rec.Completed(), std::vector<std::string>{(m_data / "after.bin").string()});
    EXPECT_FALSE(fs::exists(file));
}

// Quitting mid-update: the manager goes away while its transfer is stalled or still sending
// progress from its own thread; that thread is stopped before the manager's state dies, and
// nothing reaches the receiver afterwards.
TEST_P(ThreadManagerTest, DestroyedWhileATransferIsInFlight) {
    for (bool bWholeEngine : {false, true}) {
        SCOPED_TRACE(bWholeEngine ? "engine shut down" : "object destroyed");
        if (!m_go) {
            m_go = engine::SceneObject::Create("AppGameManager");
            m_mgr = m_go->AddComponent<ThreadManager>();
            E().RunFrames(1);
        }
        Recorder rec;
        m_server.Put("stall.bin", Body(256 * 1024));
        m_server.SetFault("stall.bin", UpdateTestServer::Fault::eStall, 16 * 1024);
        m_server.Put("next.bin", Body(512 * 1024, 'n'));
        fs::path file = m_data / "stall.bin";
        m_mgr->AddEvent(Download(m_server.Root() + "stall.bin", file), rec.Receiver());
        ASSERT_TRUE(PumpUntil([&] { return rec.LastBytes() >= 16 * 1024; }));
        // A second job retires the stalled transfer while the next one streams its progress.
        m_mgr->AddEvent(Download(m_server.Root() + "next.bin", m_data / "next.bin"), rec.Receiver());
        ASSERT_TRUE(PumpUntil([&] { return m_server.Hits("next.bin") > 0; }));
        if (bWholeEngine) {
            m_mgr = nullptr;
            m_go = nullptr;
            m_engine.reset();
        } else {
            engine::Destroy(m_go.Get());
            E().RunFrames(1);
            EXPECT_FALSE(m_go);
            m_mgr = nullptr;
            m_go = nullptr;
        }
        size_t seenAtEnd = rec.Seen().size();
        const int served = m_server.StallsServed();
        m_server.ReleaseStalls();
        // The rest of the stalled body has been written (to a socket nobody reads any more).
        ASSERT_TRUE(PollFor([&] { return m_server.StallsServed() > served; }, 30));
        EXPECT_EQ(rec.Seen().size(), seenAtEnd);
        EXPECT_FALSE(fs::exists(file));
    }
}

#if __has_include("engine/WebRequest.h")
#define KESTREL_LOAD_TYPES ::testing::Values(1, 0, 2)
#else
#define KESTREL_LOAD_TYPES ::testing::Values(1, 2)
#endif
INSTANTIATE_TEST_SUITE_P(BothPaths, ThreadManagerTest, KESTREL_LOAD_TYPES, [](const ::testing::TestParamInfo<int>& i) {
    return i.param == 1 ? "Thread" : i.param == 2 ? "Fast" : "MainThread";
});

// Queued-path specifics.
class ThreadManagerQueueTest : public ThreadManagerTest {};

TEST_P(ThreadManagerQueueTest, ExtractIsAnsweredAtOnceAndUnknownKeysAreDropped) {
    Recorder rec;
    m_mgr->AddEvent(ThreadEvent("Bogus", {}), rec.Receiver());
    m_mgr->AddEvent(ThreadEvent(NotiConst::UPDATE_EXTRACT, {}), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !rec.Seen().empty(); }));
    auto seen = rec.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].evName, NotiConst::UPDATE_DOWNLOAD);
    EXPECT_FALSE(seen[0].HasText());
    EXPECT_EQ(m_mgr->QueuedCount(), 0u);
}

TEST_P(ThreadManagerQueueTest, IdleThreadQuitsAndTheNextJobStartsANewOne) {
    ThreadManager::SetPassMillis(2);  // idle time-out of 81 passes: about 0.2 s
    std::vector<std::string> logs;
    int hook = engine::Log::AddHook([&](const std::string& c, const std::string&, engine::LogLevel) { logs.push_back(c); });
    auto quitLogged = [&] { return std::count(logs.begin(), logs.end(), "-----------quite thread------"); };
    ASSERT_TRUE(PumpUntil([&] { return !m_mgr->HasThread(); }));
    ASSERT_TRUE(PumpUntil([&] { return quitLogged() == 1; }));

    Recorder rec;
    m_server.Put("a.bin", "abc");
    m_mgr->AddEvent(Download(m_server.Root() + "a.bin", m_data / "a.bin"), rec.Receiver());
    EXPECT_TRUE(m_mgr->HasThread());
    ASSERT_TRUE(PumpUntil([&] { return !rec.Completed().empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return quitLogged() == 2; }));
    engine::Log::RemoveHook(hook);
}

INSTANTIATE_TEST_SUITE_P(Queue, ThreadManagerQueueTest, ::testing::Values(1));

// Main-thread path: a second download abandons the first; only the second reports.
class ThreadManagerMainPathTest : public ThreadManagerTest {};

TEST_P(ThreadManagerMainPathTest, SecondDownloadAbandonsTheFirst) {
    Recorder rec;
    m_server.Put("slow.bin", Body(64 * 1024));
    m_server.SetFault("slow.bin", UpdateTestServer::Fault::eStall, 8 * 1024);
    m_server.Put("b.bin", "bee");
    m_mgr->AddEvent(Download(m_server.Root() + "slow.bin", m_data / "slow.bin"), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return rec.LastBytes() >= 8 * 1024; }));
    m_mgr->AddEvent(Download(m_server.Root() + "b.bin", m_data / "b.bin"), rec.Receiver());
    ASSERT_TRUE(PumpUntil([&] { return !rec.Completed().empty(); }));
    m_server.ReleaseStalls();
    E().RunFrames(20);
    EXPECT_EQ(rec.Completed(), std::vector<std::string>{(m_data / "b.bin").string()});
    EXPECT_FALSE(fs::exists(m_data / "slow.bin"));
    EXPECT_EQ(ReadFileBytes(m_data / "b.bin"), "bee");
}

INSTANTIATE_TEST_SUITE_P(Main, ThreadManagerMainPathTest, ::testing::Values(0));

}  // namespace
}  // namespace kestrel::test
