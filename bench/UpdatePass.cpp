// An update pass against a loopback server, in real time: the engine ticks as fast as it can
// with the wall-clock time of each frame, so game time equals wall time and the pass's designed
// waits (the 1 s pause after storing the list, at least one 0.1 s poll per downloaded file, one
// hashed file per frame) are the floor it is measured against.
//
//   build/bench/bench_UpdatePass --benchmark_filter=Small   (1,000 small files, both paths)
//   build/bench/bench_UpdatePass --benchmark_filter=Large   (one 200 MB file: the pass, the
//                                    transfer alone (request to completion event), and curl -o)
//   build/bench/bench_UpdatePass --benchmark_filter=Sign    (what a signed list costs: the pass
//                                    of 10 files unsigned and signed, and one verification)
//   build/bench/bench_UpdatePass --benchmark_filter=4K      (1,000 new 4 KB files: the seed's
//                                    pass, the fast update, curl --parallel --parallel-max 8)
//   build/bench/bench_UpdatePass --benchmark_filter=Boot    (the fast update's pass over
//                                    10,000 current files)
//
// Counters: wall_s (the pass), floor_s (its designed waits), wall_per_floor; for the large file
// MBps (download phase: from the first download to the last completion) and, for curl, MBps of
// `curl -s -o FILE URL` of the same file from the same server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "facades/AppFacade.h"
#include "scripting/Util.h"
#include "update/DeploymentSignature.h"
#include "update/SignatureEnvelope.h"
#include "update/NotiData.h"
#include "update/ThreadEvent.h"
#include "update/ThreadManager.h"
#include "update/UpdateTestServer.h"
#include "update/UpdateWorker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrel::AppConst;
using kestrel::AppFacade;

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string FileListOf(const std::map<std::string, std::string>& files) {
    std::string list;
    for (auto& [path, body] : files) list += path + "|" + kestrel::Util::md5(body) + "|" + std::to_string(body.size()) + "\n";
    return list;
}

struct Site {
    kestrel::test::UpdateTestServer server;
    // secretKey: also serve the list's signature "files.txt.sig".
    void Publish(const std::map<std::string, std::string>& files, const std::string& secretKey = "") {
        for (auto& [path, body] : files) server.Put("benchplat/" + path, body);
        const std::string list = FileListOf(files);
        server.Put("benchplat/files.txt", list);
        if (!secretKey.empty())
            server.Put("benchplat/files.txt.sig",
                       kestrel::SignatureEnvelope::Sign(list, {"hall", "benchplat", 1, std::nullopt}, {secretKey}));
        server.Put("ping.txt", "ok");
    }
};

struct PassTimes {
    double wall = 0;      // whole pass
    double download = 0;  // first download start to last completion
};

// One pass; returns its wall times. mode: the load type (0, 1), or FAST for the fast update
// (on the download thread). bFresh: into an empty data directory (else over the last pass's).
constexpr int FAST = 2;
PassTimes RunPass(Site& site, int mode, const fs::path& root, bool bFresh = true) {
    const int loadType = mode == FAST ? 1 : mode;
    if (bFresh) fs::remove_all(root);
    fs::create_directories(root);
    engine::EngineConfig cfg;
    cfg.persistentDataPath = (root / "data").string();
    cfg.packagePath = (root / "package").string();
    fs::create_directories(cfg.persistentDataPath);
    fs::create_directories(cfg.packagePath);
    PassTimes t;
    {
        engine::Engine e(cfg);
        engine::Log::SetStderr(false);
        AppConst::ResetToDefaults();
        AppConst::PlatGameName = "benchplat";
        AppConst::WebUrl = site.server.Root();
        AppConst::LoadType = loadType;
        kestrel::DeploymentSettings::Get().fastUpdate = mode == FAST;
        engine::Reachability::SetOverride(engine::NetworkReachability::eReachableViaLocalAreaNetwork);
        AppFacade::ClearAll();
        auto facade = AppFacade::GetApp(kestrel::FaceType::ePlat);
        auto* tm = facade->AppGameManager().AddComponent<kestrel::ThreadManager>();
        auto* worker = facade->AppGameManager().AddComponent<kestrel::UpdateWorker>();
        engine::Ref<kestrel::UpdateWorker> alive(worker);
        auto start = Clock::now();
        tm->StartRoutine(worker->StartWork(facade->DataPath(), facade.get(), tm));
        auto last = start;
        Clock::time_point downloadStart{}, downloadEnd{};
        while (alive) {
            auto now = Clock::now();
            double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            e.Tick(dt > 0 ? dt : 1e-6);
            if (alive) {
                auto step = alive->step;
                if (step == kestrel::LoadWorker::Step::eUpdate && downloadStart == Clock::time_point{}) downloadStart = Clock::now();
                if (step == kestrel::LoadWorker::Step::eFinish && downloadEnd == Clock::time_point{}) downloadEnd = Clock::now();
            }
        }
        t.wall = std::chrono::duration<double>(Clock::now() - start).count();
        t.download = std::chrono::duration<double>(downloadEnd - downloadStart).count();
        kestrel::DeploymentSettings::Get().fastUpdate = false;
        AppFacade::ClearAll();
        engine::Reachability::SetOverride(std::nullopt);
    }
    engine::Log::SetStderr(true);
    return t;
}

fs::path BenchRoot() { return fs::temp_directory_path() / ("kestrel-bench-update-" + std::to_string(getpid())); }

void BM_UpdatePass_SmallFiles(benchmark::State& state) {
    const int loadType = static_cast<int>(state.range(0));
    const int count = 1000;
    Site site;
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) files["small/f" + std::to_string(i) + ".bin"] = Bytes(1024 + i % 512, i);
    site.Publish(files);
    PassTimes t;
    for (auto _ : state) t = RunPass(site, loadType, BenchRoot());
    fs::remove_all(BenchRoot());
    const double floor = 1.0 + count * 0.1;
    state.counters["wall_s"] = t.wall;
    state.counters["floor_s"] = floor;
    state.counters["wall_per_floor"] = t.wall / floor;
}
BENCHMARK(BM_UpdatePass_SmallFiles)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 1,000 new files of 4 KB: the download phase of a pass (first download to the last completion,
// with the folder flushes and "md5.txt"), Arg 1: the seed's one file at a time, 2: the fast
// update; its counter download_s against curl's own parallel fetch of the same list.
std::map<std::string, std::string> Files4K() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 1000; ++i) files["small4k/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin"] = Bytes(4096, 5000 + i);
    return files;
}

Site& Site4K() {
    static Site* site = [] {
        auto* s = new Site;
        s->Publish(Files4K());
        return s;
    }();
    return *site;
}

void BM_Pass_4K(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    PassTimes t;
    std::vector<double> seconds;
    for (auto _ : state) {
        t = RunPass(Site4K(), mode, BenchRoot());
        seconds.push_back(t.download);
    }
    fs::remove_all(BenchRoot());
    state.counters["download_s"] = seconds.empty() ? 0 : seconds.back();
    state.counters["wall_s"] = t.wall;
}
BENCHMARK(BM_Pass_4K)->Arg(1)->Arg(FAST)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// `curl --parallel --parallel-max 8` of the same 1,000 URLs into files on disk (one config
// file of url/output pairs), the process timed from start to end.
void BM_CurlParallel_4K(benchmark::State& state) {
    Site& site = Site4K();
    const fs::path dir = BenchRoot() / "curl4k";
    const fs::path config = BenchRoot() / "curl4k.txt";
    fs::create_directories(BenchRoot());
    {
        std::ofstream cfg(config);
        for (auto& [path, body] : Files4K())
            cfg << "url = \"" << site.server.Root() << "benchplat/" << path << "\"\noutput = \"" << (dir / path).string() << "\"\n";
    }
    const std::string cmd = "curl -s --create-dirs --parallel --parallel-max 8 -K '" + config.string() + "'";
    double wall = 0;
    for (auto _ : state) {
        fs::remove_all(dir);
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    fs::remove_all(BenchRoot());
    state.counters["wall_s"] = wall;
}
BENCHMARK(BM_CurlParallel_4K)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The fast update's boot with 10,000 current files: the pass's wall time over its designed
// waits (the 1 s pause after the list; the frames it waits cost nothing here, the engine ticks
// back to back), after a first pass that installed them. Counters: wall_s, floor_s, excess_s.
void BM_Boot_10KCurrent(benchmark::State& state) {
    static Site* site = [] {
        auto* s = new Site;
        std::map<std::string, std::string> files;
        for (int i = 0; i < 10000; ++i) files["boot/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".lua"] = Bytes(256 + i % 512, 9000 + i);
        s->Publish(files);
        return s;
    }();
    const fs::path root = BenchRoot() / "boot10k";
    RunPass(*site, FAST, root);  // installs every file
    PassTimes t;
    for (auto _ : state) t = RunPass(*site, FAST, root, false);
    fs::remove_all(BenchRoot());
    const double floor = 1.0;
    state.counters["wall_s"] = t.wall;
    state.counters["floor_s"] = floor;
    state.counters["excess_s"] = t.wall - floor;
}
BENCHMARK(BM_Boot_10KCurrent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr size_t LARGE = 200u * 1024 * 1024;

Site& LargeSite() {
    static Site* site = [] {
        auto* s = new Site;
        s->Publish({{"large.bin", Bytes(LARGE, 7)}});
        return s;
    }();
    return *site;
}

void BM_UpdatePass_LargeFile(benchmark::State& state) {
    const int loadType = static_cast<int>(state.range(0));
    Site& site = LargeSite();
    PassTimes t;
    for (auto _ : state) t = RunPass(site, loadType, BenchRoot());
    fs::remove_all(BenchRoot());
    const double floor = 1.0 + 0.1;
    state.counters["wall_s"] = t.wall;
    state.counters["floor_s"] = floor;
    state.counters["wall_per_floor"] = t.wall / floor;
    state.counters["download_s"] = t.download;
    state.counters["MBps"] = (LARGE / 1048576.0) / t.download;
}
BENCHMARK(BM_UpdatePass_LargeFile)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Every iteration's seconds as counters s1, s2, ... and their median as "median_s".
void ReportIterations(benchmark::State& state, std::vector<double> seconds) {
    for (size_t i = 0; i < seconds.size(); ++i) state.counters["s" + std::to_string(i + 1)] = seconds[i];
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds.empty() ? 0 : seconds[seconds.size() / 2];
    state.counters["median_s"] = median;
    state.counters["MBps"] = median > 0 ? (LARGE / 1048576.0) / median : 0;
}

// The transfer itself: one download job of the 200 MB file through the facade's download
// service, timed from the request (AddEvent) to its completion event (the receiver's call, on
// whichever thread makes it), not to the frame that next looks. Arg: the load type (1: the
// worker thread, 0: the main thread's web request), or 2: the fast update's transfer set.
class CompletionClock {
public:
    void On(const kestrel::NotiData& d) {
        if (d.evName == kestrel::NotiConst::UPDATE_DOWNLOAD) {
            at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
    }
    kestrel::NotiReceiver Receiver() { return kestrel::NotiReceiver::Bind<CompletionClock, &CompletionClock::On>(this); }
    std::atomic<Clock::rep> at{0};
};

void BM_Download_LargeFile(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int loadType = mode == FAST ? 1 : mode;
    Site& site = LargeSite();
    const fs::path root = BenchRoot();
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "package");
    engine::EngineConfig cfg;
    cfg.persistentDataPath = (root / "data").string();
    cfg.packagePath = (root / "package").string();
    std::vector<double> seconds;
    {
        engine::Engine e(cfg);
        engine::Log::SetStderr(false);
        AppConst::ResetToDefaults();
        AppConst::LoadType = loadType;
        kestrel::DeploymentSettings::Get().fastUpdate = mode == FAST;
        engine::Reachability::SetOverride(engine::NetworkReachability::eReachableViaLocalAreaNetwork);
        AppFacade::ClearAll();
        auto facade = AppFacade::GetApp(kestrel::FaceType::ePlat);
        auto* tm = facade->AppGameManager().AddComponent<kestrel::ThreadManager>();
        CompletionClock done;
        const std::string local = (root / "data" / "large.bin").string();
        const std::string md5 = kestrel::Util::md5(Bytes(LARGE, 7));
        for (auto _ : state) {
            fs::remove(local);
            done.at = 0;
            auto last = Clock::now();
            const auto start = last;
            tm->AddEvent(kestrel::ThreadEvent(kestrel::NotiConst::UPDATE_DOWNLOAD,
                                              {site.server.Root() + "benchplat/large.bin", local, md5,
                                               std::to_string(LARGE)}),
                         done.Receiver());
            while (done.at.load(std::memory_order_acquire) == 0 && Clock::now() - start < std::chrono::seconds(120)) {
                auto now = Clock::now();
                double dt = std::chrono::duration<double>(now - last).count();
                last = now;
                e.Tick(dt > 0 ? dt : 1e-6);
            }
            const Clock::rep at = done.at.load(std::memory_order_acquire);
            if (at == 0) {
                state.SkipWithError("the download did not complete in 120 s");
                break;
            }
            seconds.push_back(std::chrono::duration<double>(Clock::duration(at) - start.time_since_epoch()).count());
        }
        tm->RmEvent(nullptr, done.Receiver());
        kestrel::DeploymentSettings::Get().fastUpdate = false;
        AppFacade::ClearAll();
        engine::Reachability::SetOverride(std::nullopt);
    }
    engine::Log::SetStderr(true);
    fs::remove_all(root);
    ReportIterations(state, seconds);
}
BENCHMARK(BM_Download_LargeFile)->Arg(1)->Arg(0)->Arg(FAST)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// `curl -s -o FILE URL` of the same file from the same server, timed by curl itself
// (%{time_total}: from its start of the transfer to its end, without the process's start or
// the shell); wall_s adds the process around it.
void BM_CurlO_LargeFile(benchmark::State& state) {
    Site& site = LargeSite();
    fs::path out = fs::temp_directory_path() / ("kestrel-bench-curl-" + std::to_string(getpid()));
    const std::string cmd =
        "curl -s -w '%{time_total}' -o " + out.string() + " " + site.server.Root() + "benchplat/large.bin";
    std::vector<double> seconds, walls;
    for (auto _ : state) {
        auto start = Clock::now();
        FILE* f = popen(cmd.c_str(), "r");
        char buf[64] = {};
        size_t n = f ? fread(buf, 1, sizeof buf - 1, f) : 0;
        buf[n] = '\0';
        if (!f || pclose(f) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        seconds.push_back(std::strtod(buf, nullptr));
    }
    fs::remove(out);
    std::sort(walls.begin(), walls.end());
    if (!walls.empty()) state.counters["wall_s"] = walls[walls.size() / 2];
    ReportIterations(state, seconds);
}
BENCHMARK(BM_CurlO_LargeFile)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// What the download service does to a file, done with the reference tools: `curl -s -o FILE
// URL`, then `md5sum FILE`, then `sync FILE` (its fsync), one shell command timed from start to
// end, so the floor also hashes and flushes the file.
void BM_CurlMd5Sync_LargeFile(benchmark::State& state) {
    Site& site = LargeSite();
    fs::path out = fs::temp_directory_path() / ("kestrel-bench-curl-" + std::to_string(getpid()));
    const std::string cmd = "curl -s -o '" + out.string() + "' " + site.server.Root() + "benchplat/large.bin && md5sum '" +
                            out.string() + "' > /dev/null && sync '" + out.string() + "'";
    std::vector<double> seconds;
    for (auto _ : state) {
        fs::remove(out);
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("curl, md5sum or sync failed");
            break;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    fs::remove(out);
    ReportIterations(state, seconds);
}
BENCHMARK(BM_CurlMd5Sync_LargeFile)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The price of a signed deployment per pass: the list's signature is one more small request
// and one verification. 10 files keep the pass short; wall_s of Arg(1) minus Arg(0) is the cost.
void BM_UpdatePass_Signed(benchmark::State& state) {
    const bool bSigned = state.range(0) != 0;
    const auto keys = kestrel::DeploymentSignature::Generate();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 10; ++i) files["small/f" + std::to_string(i) + ".bin"] = Bytes(1024, i);
    Site site;
    site.Publish(files, bSigned ? keys->secretKey : "");
    kestrel::DeploymentSettings::Reset();
    if (bSigned) {
        kestrel::DeploymentSettings::Get().bSignedLists = true;
        kestrel::DeploymentSettings::Get().publicKeys = {kestrel::DeploymentSignature::FormatKey(keys->publicKey)};
    }
    PassTimes t;
    std::vector<double> walls;
    for (auto _ : state) {
        t = RunPass(site, 1, BenchRoot());
        walls.push_back(t.wall);
    }
    kestrel::DeploymentSettings::Reset();
    fs::remove_all(BenchRoot());
    std::sort(walls.begin(), walls.end());
    state.counters["wall_s"] = walls[walls.size() / 2];
    state.counters["floor_s"] = 1.0 + 10 * 0.1;
}
BENCHMARK(BM_UpdatePass_Signed)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

// One verification of a 1,000-entry file list (about 60 KB).
void BM_ListSignatureVerify(benchmark::State& state) {
    const auto keys = kestrel::DeploymentSignature::Generate();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 1000; ++i) files["bundles/b" + std::to_string(i) + "_plat.abpack"] = std::to_string(i);
    const std::string list = FileListOf(files);
    const std::string sig = kestrel::SignatureEnvelope::Sign(list, {"hall", "benchplat", 1, std::nullopt}, {keys->secretKey});
    const std::vector<std::string> trusted = {keys->publicKey};
    // The signature file read and its one line checked, as the shell does for each list.
    for (auto _ : state) benchmark::DoNotOptimize(kestrel::SignatureEnvelope::Parse(sig)->Verify(list, trusted));
    state.counters["list_bytes"] = static_cast<double>(list.size());
}
BENCHMARK(BM_ListSignatureVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

// What the designed floor cannot see: a pass over 1,000 files already current hashes every one
// of them. Util::md5file over the 1,000 files (1-1.5 KB each, from the page cache) against one
// `md5sum` process over the same files; counter speed_vs_md5sum above 1 is faster.
void BM_CurrentFilesHashed(benchmark::State& state) {
    const fs::path dir = BenchRoot() / "current";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    std::string args;
    for (int i = 0; i < 1000; ++i) {
        paths.push_back((dir / ("f" + std::to_string(i) + ".bin")).string());
        std::ofstream(paths.back(), std::ios::binary) << Bytes(1024 + i % 512, i);
        args += " '" + paths.back() + "'";
    }
    const std::string cmd = "md5sum" + args + " > /dev/null";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& p : paths) benchmark::DoNotOptimize(kestrel::Util::md5file(p));
        auto t1 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("md5sum failed");
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    fs::remove_all(BenchRoot());
    state.counters["md5file_ms"] = ours * 1000 / double(state.iterations());
    state.counters["md5sum_ms"] = theirs * 1000 / double(state.iterations());
    state.counters["speed_vs_md5sum"] = theirs / ours;
}
BENCHMARK(BM_CurrentFilesHashed)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
