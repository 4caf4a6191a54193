#include "update/UpdateWorker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "boot/AppConst.h"
#include "boot/ConfigUpdate.h"
#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "engine/SceneObject.h"
#include "engine/Text.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "ui/LoadingUI.h"
#include "update/AtomicFile.h"
#include "update/DigestCache.h"
#include "update/ThreadManager.h"
#include "update/PumpFrames.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Fault = UpdateTestServer::Fault;
using engine::NetworkReachability;

// A port on which nothing listens: bound, then closed.
int DeadPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string Content(const std::string& name, size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(name[i % name.size()] + i % 13);
    return s;
}

class UpdateWorkerTest : public EngineFixture, public ::testing::WithParamInterface<int> {
protected:
    static constexpr const char* APP = "myplat";
    static constexpr int FAST = 2;  // the parameter of the fast update (on the download thread)

    void SetUp() override {
        EngineFixture::SetUp();
        WritePackageFile("Resources/Loading/LoadingUI2.json",
                         ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
        RestartEngine();
        AppConst::ResetToDefaults();
        AppConst::PlatGameName = APP;
        AppConst::WebUrl = m_server.Root();
        AppConst::LoadType = GetParam() == FAST ? 1 : GetParam();
        AppConst::PingWaitTime = 0.5f;
        UpdateWorker::autoCheckNet = false;
        DeploymentSettings::Reset();
        DeploymentSettings::Get().fastUpdate = GetParam() == FAST;
        DeploymentSettings::Get().internetProbeUrl = m_server.Root() + "internet.html";
        m_server.Put("internet.html", "<html></html>");
        m_server.Put("ping.txt", "ok");
        engine::Reachability::SetOverride(NetworkReachability::eReachableViaLocalAreaNetwork);
        LoadingUI::Relay_Progress = 0;
        LoadingUI::Relay_Time = 0;
        AppFacade::ClearAll();
        m_facade = AppFacade::GetApp(FaceType::ePlat);
        m_dataPath = m_facade->DataPath();
        auto loading = engine::SceneObject::Create("UIRoot");
        loading->SetTag("Loading");
        m_tm = m_facade->AppGameManager().AddComponent<ThreadManager>();
        m_logHook = engine::Log::AddHook([this](const std::string& c, const std::string&, engine::LogLevel) { m_logs.push_back(c); });
    }
    void TearDown() override {
        engine::Log::RemoveHook(m_logHook);
        m_server.Stop();
        engine::Reachability::SetOverride(std::nullopt);
        AppFacade::ClearAll();
        m_engine.reset();
        AppConst::ResetToDefaults();
        DeploymentSettings::Reset();
        EngineFixture::TearDown();
    }

    // The server's list for APP: every file with its digest and size.
    void Publish(const std::map<std::string, std::string>& files, const std::map<std::string, std::string>& digestOverride = {}) {
        std::string list;
        for (auto& [path, body] : files) {
            m_server.Put(m_prefix + path, body);
            auto it = digestOverride.find(path);
            std::string digest = it != digestOverride.end() ? it->second : Util::md5(body);
            list += path + "|" + digest + "|" + std::to_string(body.size()) + "\n";
        }
        m_list = list;
        m_server.Put(m_prefix + "files.txt", list);
    }

    UpdateWorker* StartPass() {
        auto* worker = m_facade->AppGameManager().AddComponent<UpdateWorker>();
        m_worker = worker;
        m_tm->StartRoutine(worker->StartWork(m_dataPath, m_facade.get(), m_tm));
        return worker;
    }
    // Frames (with a little wall time each, for the real transfers) until done; bounded.
    bool PumpUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        return PumpFrames(E(), done, maxFrames, std::chrono::microseconds(500));
    }
    bool RunPass() {
        StartPass();
        return PumpUntil([&] { return !m_worker; });
    }
    LoadingUI* Screen() { return m_facade->AppGameManager().GetComponent<LoadingUI>(); }
    bool DialogShown() {
        auto* ui = Screen();
        return ui && ui->mBadNetTip && ui->mBadNetTip->IsActiveSelf();
    }
    std::string DialogText() {
        auto* ui = Screen();
        return ui && ui->mRetryText ? ui->mRetryText->GetText() : "";
    }
    bool RunPassUntilDialog() {
        StartPass();
        return PumpUntil([&] { return DialogShown(); });
    }
    bool LoggedContaining(const std::string& part) {
        return std::any_of(m_logs.begin(), m_logs.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    bool Logged(const std::string& prefix) {
        return std::any_of(m_logs.begin(), m_logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    fs::path Local(const std::string& path) { return fs::path(m_dataPath) / path; }
    // The data directory holds exactly the listed files with their digests, the list as served
    // and "md5.txt" = MD5 of the stored list.
    void ExpectCurrent(const std::map<std::string, std::string>& files) {
        for (auto& [path, body] : files) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(fs::exists(Local(path)));
            EXPECT_EQ(Util::md5file(Local(path).string()), Util::md5(body));
        }
        EXPECT_EQ(ReadFileBytes(Local("files.txt")), m_list);
        EXPECT_EQ(ReadFileBytes(Local("md5.txt")), Util::md5(m_list));
        for (auto& e : fs::recursive_directory_iterator(m_dataPath)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), m_dataPath).generic_string();
            EXPECT_TRUE(files.count(rel) || rel == "files.txt" || rel == "md5.txt") << "stray file " << rel;
        }
    }
    int FileHits() { return m_server.HitsExcept({"ping.txt", "files.txt", "internet.html"}); }

    UpdateTestServer m_server;
    std::shared_ptr<AppFacade> m_facade;
    std::string m_dataPath;
    ThreadManager* m_tm = nullptr;
    engine::Ref<UpdateWorker> m_worker;
    std::string m_list;
    std::string m_prefix = std::string(APP) + "/";  // where Publish puts the files on the server
    std::vector<std::string> m_logs;
    int m_logHook = 0;
};

// Fresh install, a pass with nothing to do, then a changed and a dropped entry. One file is
// served without a length (chunked) and must still complete.
TEST_P(UpdateWorkerTest, PassesKeepTheDataDirectoryCurrent) {
    std::map<std::string, std::string> files = {
        {"lua/main.lua", Content("main", 2000)},
        {"a/b.abpack", Content("bundle", 300 * 1024)},
        {"chunked.bin", Content("chunk", 70 * 1024)},
        {"empty.txt", ""},
        {"UPPER.txt", Content("upper", 10)},
    };
    m_server.SetFault(std::string(APP) + "/chunked.bin", Fault::eChunked);
    // An upper-case digest never equals the computed one: downloaded in every pass.
    std::string upper = Util::md5(files["UPPER.txt"]);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Publish(files, {{"UPPER.txt", upper}});

    ASSERT_TRUE(RunPass());
    EXPECT_FALSE(DialogShown());
    for (auto& [path, body] : files) EXPECT_EQ(ReadFileBytes(Local(path)), body) << path;
    EXPECT_EQ(ReadFileBytes(Local("files.txt")), m_list);
    EXPECT_EQ(ReadFileBytes(Local("md5.txt")), Util::md5(m_list));
    EXPECT_EQ(FileHits(), 5);

    m_server.ResetHits();
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(FileHits(), 1);
    EXPECT_EQ(m_server.Hits(std::string(APP) + "/UPPER.txt"), 1);

    // Change one file, drop one.
    m_server.ResetHits();
    files["lua/main.lua"] = Content("main2", 2100);
    files.erase("empty.txt");
    m_server.Remove(std::string(APP) + "/empty.txt");
    Publish(files, {{"UPPER.txt", upper}});
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(m_server.Hits(std::string(APP) + "/lua/main.lua"), 1);
    EXPECT_EQ(FileHits(), 2);  // the changed file and the upper-case one
    EXPECT_FALSE(fs::exists(Local("empty.txt")));
    ExpectCurrent(files);
}

// A server that stops sending mid-file: the watch gives up after more than 80 checks of 0.1 s
// and shows the retry dialog; retrying completes the update.
TEST_P(UpdateWorkerTest, StalledDownloadAsksAndRetryCompletes) {
    std::map<std::string, std::string> files = {{"one.bin", Content("one", 5000)}, {"stall.bin", Content("stall", 200 * 1024)}};
    Publish(files);
    const std::string stallPath = std::string(APP) + "/stall.bin";
    m_server.SetFault(stallPath, Fault::eStall, 64 * 1024);
    StartPass();
    ASSERT_TRUE(PumpUntil([&] { return m_server.Hits(stallPath) == 1; }));
    // The stall is only seen after more than 8 s of game time without progress.
    double started = engine::Time::GetTime();
    ASSERT_TRUE(PumpUntil([&] { return DialogShown(); }));
    EXPECT_GT(engine::Time::GetTime() - started, 8.0);
    EXPECT_EQ(DialogText(), Screen()->GetTip(UpdateWorker::TIP_RETRY));
    EXPECT_TRUE(m_worker);

    m_server.ClearFault(stallPath);
    Screen()->Retry();
    ASSERT_TRUE(PumpUntil([&] { return !m_worker; }));
    EXPECT_EQ(m_server.Hits(stallPath), 2);
    EXPECT_EQ(m_server.Hits(std::string(APP) + "/one.bin"), 1);  // already current on the retry
    ExpectCurrent(files);
}

// A download whose bytes are not the listed ones (another digest, or another size) is a failed
// download: it is not installed, "md5.txt" is not written, the log names both digests, and the
// player is asked as for any failed download; with the right bytes back the retry completes.
TEST_P(UpdateWorkerTest, DownloadThatDoesNotMatchItsEntryIsNeverInstalled) {
    std::map<std::string, std::string> files = {{"0_good.bin", Content("good", 4000)},
                                                {"a_wrong.bin", Content("wrong", 3000)},
                                                {"b_short.bin", Content("short", 2000)}};
    Publish(files);
    const std::string evil = Content("evil!", 3000);  // same size, other bytes
    m_server.Put(m_prefix + "a_wrong.bin", evil);
    ASSERT_TRUE(RunPassUntilDialog());
    EXPECT_TRUE(fs::exists(Local("0_good.bin")));
    EXPECT_FALSE(fs::exists(Local("a_wrong.bin")));
    EXPECT_FALSE(fs::exists(AtomicFile::PartPath(Local("a_wrong.bin").string())));
    EXPECT_FALSE(fs::exists(Local("md5.txt")));
    EXPECT_TRUE(LoggedContaining("MD5 " + Util::md5(evil) + " instead of the listed " + Util::md5(files["a_wrong.bin"])));

    // The right bytes, then a short body of the next file (listed after it, so not tried yet).
    m_server.Put(m_prefix + "a_wrong.bin", files["a_wrong.bin"]);
    if (GetParam() == FAST) {
        // Every file was fetched at once: the short body is the fault matrix's case.
        Screen()->Retry();
        ASSERT_TRUE(PumpUntil([&] { return !m_worker; }));
        ExpectCurrent(files);
        return;
    }
    m_server.Put(m_prefix + "b_short.bin", files["b_short.bin"].substr(0, 1500));
    m_logs.clear();
    Screen()->Retry();
    ASSERT_TRUE(PumpUntil([&] { return DialogShown(); }));
    EXPECT_TRUE(LoggedContaining("1500 bytes instead of the listed 2000"));
    EXPECT_FALSE(fs::exists(Local("b_short.bin")));
    EXPECT_FALSE(fs::exists(Local("md5.txt")));

    m_server.Put(m_prefix + "b_short.bin", files["b_short.bin"]);
    Screen()->Retry();
    ASSERT_TRUE(PumpUntil([&] { return !m_worker; }));
    ExpectCurrent(files);
}

// A download cut off by a kill leaves its partial file; when the next list drops the entry (or
// changes it), the partial file goes with it.
TEST_P(UpdateWorkerTest, PartialFileOfADroppedEntryIsRemoved) {
    WriteFileBytes(Local("files.txt"), "gone.bin|" + Util::md5("gone") + "|4\nkept.bin|" + Util::md5("kept") + "|4\n");
    WriteFileBytes(AtomicFile::PartPath(Local("gone.bin").string()), "go");
    std::map<std::string, std::string> files = {{"kept.bin", "kept"}};
    Publish(files);
    ASSERT_TRUE(RunPass());
    EXPECT_FALSE(fs::exists(AtomicFile::PartPath(Local("gone.bin").string())));
    ExpectCurrent(files);
}

// The network class changed during the stalled download and the budget is left: the pass is
// run again at once, without a dialog.
TEST_P(UpdateWorkerTest, ChangedNetworkRetriesByItself) {
    std::map<std::string, std::string> files = {{"stall.bin", Content("stall", 200 * 1024)}};
    Publish(files);
    const std::string stallPath = std::string(APP) + "/stall.bin";
    m_server.SetFault(stallPath, Fault::eStall, 32 * 1024);
    StartPass();
    ASSERT_TRUE(PumpUntil([&] { return m_server.Hits(stallPath) == 1; }));
    E().RunFrames(3);
    engine::Reachability::SetOverride(NetworkReachability::eReachableViaCarrierDataNetwork);
    m_server.ClearFault(stallPath);
    bool bDialog = false;
    ASSERT_TRUE(PumpUntil([&] {
        bDialog = bDialog || DialogShown();
        return !m_worker;
    }));
    EXPECT_FALSE(bDialog);
    EXPECT_EQ(m_server.Hits(stallPath), 2);
    ExpectCurrent(files);
}

// The file server does not answer its probe: the internet probes decide the tip (the last one
// run decides); without a probe address the device's network state decides and nothing is
// asked; retry runs the pass again.
TEST_P(UpdateWorkerTest, UnreachableServerShowsTheTipTheProbesDecide) {
    enum Probe { eAnswers, eDead, eUnset };
    struct Case {
        const char* name;
        Probe probe;
        const char* external;  // nullptr: not set; "ok" / "dead"
        NetworkReachability device;
        int tip;
    } cases[] = {
        {"internet reachable", eAnswers, nullptr, NetworkReachability::eReachableViaLocalAreaNetwork, UpdateWorker::TIP_NO_SERVER},
        {"no internet", eDead, nullptr, NetworkReachability::eReachableViaLocalAreaNetwork, UpdateWorker::TIP_NO_INTERNET},
        {"no internet, external answers", eDead, "ok", NetworkReachability::eReachableViaLocalAreaNetwork, UpdateWorker::TIP_NO_SERVER},
        {"no internet, external dead", eDead, "dead", NetworkReachability::eReachableViaLocalAreaNetwork, UpdateWorker::TIP_NO_INTERNET},
        {"no probe set, device online", eUnset, nullptr, NetworkReachability::eReachableViaCarrierDataNetwork, UpdateWorker::TIP_NO_SERVER},
        {"no probe set, device offline", eUnset, nullptr, NetworkReachability::eNotReachable, UpdateWorker::TIP_NO_INTERNET},
    };
    const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppConst::WebUrl = dead;
        m_facade->UpdateUrlPath();
        DeploymentSettings::Get().internetProbeUrl = c.probe == eAnswers ? m_server.Root() + "internet.html"
                                                     : c.probe == eDead  ? dead + "internet.html"
                                                                         : "";
        engine::Reachability::SetOverride(c.device);
        AppConst::ExternalPingUrl.reset();
        if (c.external) AppConst::ExternalPingUrl = std::string(c.external) == "ok" ? m_server.Root() + "internet.html" : dead;
        m_logs.clear();
        StartPass();
        ASSERT_TRUE(PumpUntil([&] { return DialogShown(); }));
        EXPECT_EQ(DialogText(), Screen()->GetTip(c.tip));
        EXPECT_EQ(std::count(m_logs.begin(), m_logs.end(), "----OnUpdateResource---url " + dead + "ping.txt"), 3);
        if (c.probe == eUnset && c.tip == UpdateWorker::TIP_NO_INTERNET) {
            EXPECT_TRUE(Logged("the device has no usable network"));
        }
        engine::Reachability::SetOverride(NetworkReachability::eReachableViaLocalAreaNetwork);
        m_logs.clear();
        Screen()->Retry();
        ASSERT_TRUE(PumpUntil([&] { return Logged("----OnUpdateResource---url " + dead + "ping.txt"); }));
        m_tm->StopAllRoutines();  // the pass runs on the thread manager, as on the game manager
        engine::DestroyImmediate(m_worker.Get());
        E().RunFrames(2);
    }
}

// The file list cannot be fetched: "can't load: ..." and a dialog with the error text; retry
// with the list back completes.
TEST_P(UpdateWorkerTest, FileListErrorShowsTheErrorAndRetries) {
    std::map<std::string, std::string> files = {{"x.txt", "x"}};
    Publish(files);
    const std::string listPath = std::string(APP) + "/files.txt";
    m_server.SetFault(listPath, Fault::eStatus500);
    StartPass();
    ASSERT_TRUE(PumpUntil([&] { return DialogShown(); }));
    ASSERT_TRUE(Logged("can't load: "));
    std::string error;
    for (auto& l : m_logs)
        if (l.rfind("can't load: ", 0) == 0) error = l.substr(12);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(DialogText(), error);
    EXPECT_FALSE(fs::exists(Local("files.txt")));

    m_server.ClearFault(listPath);
    Screen()->Retry();
    ASSERT_TRUE(PumpUntil([&] { return !m_worker; }));
    ExpectCurrent(files);
}

// Offline mode ends the pass quietly: without a network before anything is asked, and with an
// unreachable server after the probes.
TEST_P(UpdateWorkerTest, OfflineModeEndsQuietly) {
    AppConst::bEnableOffnet = true;
    Publish({{"x.txt", "x"}});
    engine::Reachability::SetOverride(NetworkReachability::eNotReachable);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(m_server.TotalHits(), 0);

    engine::Reachability::SetOverride(NetworkReachability::eReachableViaLocalAreaNetwork);
    AppConst::WebUrl = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/";
    m_facade->UpdateUrlPath();
    ASSERT_TRUE(RunPass());
    EXPECT_TRUE(Logged("---------OnUpdateResource------进入离线, 不下载新资源"));
    EXPECT_FALSE(DialogShown());
    EXPECT_FALSE(fs::exists(Local("files.txt")));
}

// Entries whose paths leave the data directory are neither written nor deleted.
TEST_P(UpdateWorkerTest, ListPathsStayInsideTheDataDirectory) {
    const fs::path victim = fs::path(m_dataPath).parent_path().parent_path() / "victim.txt";
    WriteFileBytes(victim, "keep me");
    // An old list that names the victim, which the new list drops: the deletion must not reach it.
    WriteFileBytes(Local("files.txt"), "../victim.txt|" + Util::md5("x") + "|1\n");
    std::string list = "../victim.txt|" + Util::md5("evil") + "|4\n/abs.txt|" + Util::md5("evil") + "|4\nok.txt|" +
                       Util::md5("ok") + "|2\n";
    m_server.Put(std::string(APP) + "/files.txt", list);
    m_server.Put(std::string(APP) + "/ok.txt", "ok");
    m_server.Put("victim.txt", "evil");
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_EQ(ReadFileBytes(Local("ok.txt")), "ok");
    EXPECT_EQ(m_server.Hits("victim.txt"), 0);
    EXPECT_FALSE(fs::exists("/abs.txt") && ReadFileBytes("/abs.txt") == "evil");
}

// With routes configured, the server comes from the route selection: the built-in address does
// not answer, the route's configuration names the server that does.
TEST_P(UpdateWorkerTest, RouteSelectionChoosesTheServer) {
    AppConst::WebUrl = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/";
    m_facade->UpdateUrlPath();
    ConfigUpdate& routes = ConfigUpdate::Inst();
    routes.bInit = true;
    routes.bEnableUpdate = true;
    routes.platname = APP;
    routes.appUrls = {m_server.Root()};
    m_server.Put("app/" + std::string(APP) + ".txt", "{\"urls\": [\"" + m_server.Root() + "\"], \"ver\": \"3\"}");
    m_server.Put("Android/ping.txt", "ok");
    m_prefix = "Android/" + std::string(APP) + "/";
    std::map<std::string, std::string> files = {{"r.txt", "routed"}};
    Publish(files);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(AppConst::WebUrl, m_server.Root() + "Android/");
    EXPECT_TRUE(Logged("--WebUrl " + m_server.Root() + "Android/"));
    ExpectCurrent(files);
}

// With every file current, a pass waits exactly what it is designed to wait: the 1 s pause
// after the list (30 frames of 1/30 s) plus one frame per hashed file, then the end-of-frame
// wait and one frame after writing "md5.txt". Frames lost to polling would show here.
TEST_P(UpdateWorkerTest, ACurrentPassWaitsItsDesignedFramesOnly) {
    std::map<std::string, std::string> files = {
        {"lua/main.lua", Content("main", 2000)}, {"a/b.abpack", Content("bundle", 3000)}, {"c.txt", Content("c", 10)}};
    Publish(files);
    ASSERT_TRUE(RunPass());
    m_server.ResetHits();
    std::map<std::string, uint64_t> at;
    const int hook = engine::Log::AddHook([&](const std::string& line, const std::string&, engine::LogLevel) {
        at.emplace(line, E().GetClock().GetFrameCount());
    });
    ASSERT_TRUE(RunPass());
    engine::Log::RemoveHook(hook);
    const std::string marker = "---------OnUpdateResource------";
    ASSERT_TRUE(at.count(marker + "5") && at.count(marker + "10") && at.count(marker + "20"));
    // The fast update takes every file from the digest cache: no frame per file.
    EXPECT_EQ(at[marker + "10"] - at[marker + "5"], 30u + (GetParam() == FAST ? 0u : files.size()));
    EXPECT_EQ(at[marker + "20"] - at[marker + "10"], 1u);
    EXPECT_EQ(FileHits(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, UpdateWorkerTest, ::testing::Values(1, 0, 2), [](const ::testing::TestParamInfo<int>& i) {
    return i.param == 1 ? "Thread" : i.param == 2 ? "Fast" : "MainThread";
});

// The fast update's own behaviour.
class FastUpdateTest : public UpdateWorkerTest {
protected:
    std::string CachePath() { return DigestCache::PathFor(m_dataPath); }
    // The counts of the latest "fast update: N listed, H hashed, D to download" line.
    std::string LastPlan() {
        for (auto it = m_logs.rbegin(); it != m_logs.rend(); ++it)
            if (it->rfind("fast update: ", 0) == 0) return it->substr(13);
        return "";
    }
    static void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    static std::string MtimeText(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        char buf[64];
        std::snprintf(buf, sizeof buf, "@%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
        return buf;
    }
};

// What the digest cache trusts: a file is hashed again whenever its status differs from its
// record in any way, and a missing or damaged cache means hashing every file. Only a changed
// file is downloaded again.
TEST_P(FastUpdateTest, TheDigestCacheTrustsOnlyAnUnchangedStatus) {
    const std::map<std::string, std::string> files = {
        {"a.bin", Content("a", 4000)}, {"d/b.bin", Content("b", 5000)}, {"c.bin", Content("c", 6000)}};
    Publish(files);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(LastPlan(), "3 listed, 0 hashed, 3 to download");
    ASSERT_TRUE(fs::exists(CachePath()));
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* plan;
        int downloads;
    };
    const fs::path a = Local("a.bin");
    const Case cases[] = {
        {"nothing changed", [] {}, "3 listed, 0 hashed, 0 to download", 0},
        // Other bytes of the same size, the modification time put back to the nanosecond: the
        // status-change time tells.
        {"same size, mtime restored with touch -d",
         [&] {
             const std::string when = MtimeText(a);
             WriteFileBytes(a, Content("A", 4000));
             Run("touch -d '" + when + "' '" + a.string() + "'");
         },
         "3 listed, 1 hashed, 1 to download", 1},
        // The same bytes under a new inode: hashed, found current, not downloaded.
        {"replaced by a copy, mtime kept",
         [&] { Run("cp -p '" + a.string() + "' '" + a.string() + ".x' && mv '" + a.string() + ".x' '" + a.string() + "'"); },
         "3 listed, 1 hashed, 0 to download", 0},
        {"cache damaged",
         [&] {
             std::string text = ReadFileBytes(CachePath());
             text[text.size() / 2] ^= 1;
             WriteFileBytes(CachePath(), text);
         },
         "3 listed, 3 hashed, 0 to download", 0},
        {"cache torn", [&] { fs::resize_file(CachePath(), fs::file_size(CachePath()) / 2); }, "3 listed, 3 hashed, 0 to download", 0},
        {"cache missing", [&] { fs::remove(CachePath()); }, "3 listed, 3 hashed, 0 to download", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        m_server.ResetHits();
        m_logs.clear();
        ASSERT_TRUE(RunPass());
        EXPECT_EQ(LastPlan(), c.plan);
        EXPECT_EQ(FileHits(), c.downloads);
        ExpectCurrent(files);
        // The next pass trusts what this one recorded.
        m_logs.clear();
        ASSERT_TRUE(RunPass());
        EXPECT_EQ(LastPlan(), "3 listed, 0 hashed, 0 to download");
    }
}

// Downloads run side by side: a transfer that stalls holds none of the others, and once it
// moves again the pass completes.
TEST_P(FastUpdateTest, AStalledTransferHoldsNoneOfTheOthers) {
    std::map<std::string, std::string> files = {{"0_stall.bin", Content("stall", 200 * 1024)}};
    for (int i = 1; i <= 12; ++i) files["f" + std::to_string(i) + ".bin"] = Content("f" + std::to_string(i), 3000 + i);
    Publish(files);
    const std::string stallPath = m_prefix + "0_stall.bin";
    m_server.SetFault(stallPath, Fault::eStall, 16 * 1024);
    StartPass();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& [path, body] : files)
            if (path != "0_stall.bin" && !fs::exists(Local(path))) return false;
        return true;
    }));
    EXPECT_FALSE(fs::exists(Local("0_stall.bin")));
    EXPECT_TRUE(m_worker);
    m_server.ReleaseStalls();
    ASSERT_TRUE(PumpUntil([&] { return !m_worker; }));
    EXPECT_FALSE(DialogShown());
    EXPECT_EQ(FileHits(), static_cast<int>(files.size()));
    ExpectCurrent(files);
}

INSTANTIATE_TEST_SUITE_P(Fast, FastUpdateTest, ::testing::Values(2), [](const ::testing::TestParamInfo<int>&) { return "Fast"; });

TEST(UpdateWorkerFormat, FileListStampHasMinuteWhereTheMonthWouldBe) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 24;
    t.tm_hour = 15;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(UpdateWorker::FileListStamp(t), "20260724030709");
    t.tm_hour = 0;
    EXPECT_EQ(UpdateWorker::FileListStamp(t), "20260724120709");
}

TEST(UpdateWorkerFormat, ProgressRisesToOneHalf) {
    UpdateWorker w;
    w.start_percent = 0.1f;
    EXPECT_FLOAT_EQ(w.GetProgress(), 0.1f);  // no total yet
    w.totalLen = 1000;
    w.curFullLoadedSize = 400;
    w.curLoadedSize = 100;
    EXPECT_FLOAT_EQ(w.GetProgress(), 0.3f);
    w.curFullLoadedSize = 2000;  // more than listed (a list that understates sizes)
    EXPECT_FLOAT_EQ(w.GetProgress(), 0.5f);
}

}  // namespace
}  // namespace kestrel::test
