// First-run extraction of 1,000 files from a zip package (the Android form, read through
// "jar:file://...!/assets/"), against `unzip -q` of the same archive into an empty folder.
//
//   build/bench/bench_Extraction
//
// The engine runs on its virtual clock, frames back to back, so the time is the extraction's
// own work plus the frame loop (one file per frame by design). Counters: files, MB (payload),
// frames (engine frames the extraction took), extract_s and unzip_s (means over the iterations),
// ratio (extraction time / unzip time), and this file system's own cost of making unzip's output
// as durable as the extraction's: flush_s, an fsync of every file unzip wrote (32 at once, as
// the extraction flushes), and unzip_flush_ratio (extraction / (unzip + that flush)).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "facades/EventManager.h"
#include "update/ExtractWorker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 1000;

struct Package {
    fs::path root;
    fs::path apk;
    size_t bytes = 0;
    Package() {
        root = fs::temp_directory_path() / ("kestrel-bench-extract-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path src = root / "src";
        std::mt19937 rng(7);
        std::string list;
        for (int i = 0; i < FILES; ++i) {
            // 1-16 KB, compressible like scripts and layouts, with some noise
            std::string body(1024 + rng() % (15 * 1024), '\0');
            for (auto& c : body) c = static_cast<char>("abcdefgh {}\n"[rng() % 12]);
            const std::string rel = "hall/res/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin";
            fs::create_directories((src / "assets" / rel).parent_path());
            std::ofstream(src / "assets" / rel, std::ios::binary) << body;
            list += rel + "\n";
            bytes += body.size();
        }
        std::ofstream(src / "assets/files.txt", std::ios::binary) << list;
        fs::create_directories(src / "Resources");
        std::ofstream(src / "Resources/config.json") << "{}";
        apk = root / "app.apk";
        const std::string cmd = "cd '" + src.string() + "' && zip -qr '" + apk.string() + "' Resources assets";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");
    }
    ~Package() { fs::remove_all(root); }
};

// fsync of every file below folder, 32 at once; seconds.
double FlushAll(const fs::path& folder) {
    std::vector<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) paths.push_back(e.path().string());
    const auto t0 = Clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 32; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                const int fd = ::open(paths[i].c_str(), O_RDONLY);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            }
        });
    for (auto& t : pool) t.join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

kestrel::ExtractWorker* g_worker = nullptr;

engine::Routine Run(kestrel::ExtractWorker* w, bool* done) {
    co_await w->Extract();
    *done = true;
}

void BM_ExtractVsUnzip(benchmark::State& state) {
    Package pkg;
    engine::Log::SetStderr(false);
    double unzipTotal = 0, extractTotal = 0, flushTotal = 0;
    uint64_t frames = 0;
    int n = 0;
    for (auto _ : state) {
        const fs::path data = pkg.root / ("data" + std::to_string(n));
        const fs::path out = pkg.root / ("unzip" + std::to_string(n));
        fs::create_directories(data);
        fs::create_directories(out);
        double seconds;
        {
            engine::EngineConfig cfg;
            cfg.platform = engine::Platform::eAndroid;
            cfg.persistentDataPath = data.string();
            cfg.packagePath = pkg.apk.string();
            cfg.bVirtualRealTime = true;
            engine::Engine e(cfg);
            auto go = engine::SceneObject::Create("AppGameManager");
            g_worker = go->AddComponent<kestrel::ExtractWorker>();
            bool done = false;
            const uint64_t f0 = engine::Time::GetFrameCount();
            const auto t0 = Clock::now();
            g_worker->StartRoutine(Run(g_worker, &done));
            e.RunUntil([&] { return done; }, 10 * FILES);
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            frames += engine::Time::GetFrameCount() - f0;
            if (!done || !g_worker->IsComplete()) state.SkipWithError("extraction did not complete");
        }
        state.SetIterationTime(seconds);
        extractTotal += seconds;
        const auto u0 = Clock::now();
        const std::string cmd = "unzip -q '" + pkg.apk.string() + "' -d '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
        unzipTotal += std::chrono::duration<double>(Clock::now() - u0).count();
        flushTotal += FlushAll(out);
        fs::remove_all(data);
        fs::remove_all(out);
        ++n;
    }
    engine::Log::SetStderr(true);
    state.counters["files"] = FILES;
    state.counters["MB"] = static_cast<double>(pkg.bytes) / (1024.0 * 1024.0);
    state.counters["frames"] = static_cast<double>(frames) / n;
    state.counters["unzip_s"] = unzipTotal / n;
    state.counters["extract_s"] = extractTotal / n;
    state.counters["ratio"] = unzipTotal > 0 ? extractTotal / unzipTotal : 0;
    state.counters["flush_s"] = flushTotal / n;
    state.counters["unzip_flush_ratio"] = unzipTotal + flushTotal > 0 ? extractTotal / (unzipTotal + flushTotal) : 0;
}

}  // namespace

BENCHMARK(BM_ExtractVsUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
