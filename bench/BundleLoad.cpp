// Opening a bundle with three dependencies through the ResourceManager (file read, dependency
// wait, asynchronous open) and loading its 1,000 assets, against reading the same bytes with
// one read() call per file, at 5 MB, 50 MB and 500 MB. Two floors: the read into buffers
// allocated once and reused (the page cache copy alone), and the read into memory allocated
// for each pass (what a loader that reads into fresh memory pays: first-touch page faults);
// scrambled bundles also against the unscramble pass alone.
//
// The "used" rows also make one pass over every byte they loaded (every asset's bytes; every
// byte read), so that a mapped view that is never touched is not counted as a load.
//
//     build/bench/bench_BundleLoad                  (Arg: the bundle's size in MB)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/AppConst.h"
#include "engine/Asset.h"
#include "engine/BundleFile.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/SharedBytes.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "resources/ResUtil.h"
#include "resources/ResourceManager.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

constexpr size_t kAssets = 1000;
constexpr size_t kDepSize = 1024 * 1024;

void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Filler(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// One pass over every byte: a sum of 8-byte words (and the tail), as a reader of the bytes
// would touch them.
uint64_t Touch(std::string_view bytes) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        sum += w;
    }
    for (; i < bytes.size(); ++i) sum += static_cast<unsigned char>(bytes[i]);
    return sum;
}

// One engine, one facade object with a ResourceManager, the bundles installed (plain or
// scrambled) and the manifest loaded.
struct Fixture {
    Fixture(bool bScrambled, size_t megabytes) {
        const size_t assetSize = megabytes * 1024 * 1024 / kAssets;
        root = fs::temp_directory_path() /
               ("kestrel-bench-bundle-" + std::to_string(getpid()) + (bScrambled ? "s" : "p") + std::to_string(megabytes));
        // Written once per process and size (500 MB takes a while), removed at exit.
        const bool bBuilt = fs::exists(root / "built");
        if (!bBuilt) {
            fs::remove_all(root);
            static struct Remover {
                std::vector<fs::path> roots;
                ~Remover() {
                    for (auto& r : roots) fs::remove_all(r);
                }
            } remover;
            remover.roots.push_back(root);
        }
        engine::EngineConfig cfg;
        cfg.persistentDataPath = (root / "data").string();
        cfg.packagePath = (root / "package").string();
        fs::create_directories(cfg.packagePath);
        cfg.bVirtualRealTime = true;
        engine = std::make_unique<engine::Engine>(cfg);
        engine::Log::SetStderr(false);
        AppConst::ResetToDefaults();
        ResUtil::Reset();
        if (bScrambled) ResUtil::InstallBootParameters(true);
        facade = AppFacade::GetApp(FaceType::ePlat);
        const std::string data = facade->DataPath();

        auto install = [&](const std::string& name, const std::function<std::string()>& build) {
            files.push_back(data + name);
            if (bBuilt) return;
            std::string bytes = build();
            if (ResUtil::bWork) ResUtil::Encypt2(bytes);
            WriteFile(data + name, bytes);
        };
        engine::ManifestData m;
        m.bundles.push_back({"big_plat.abpack", {"dep1_plat.abpack", "dep2_plat.abpack", "dep3_plat.abpack"}, {}});
        for (int d = 1; d <= 3; ++d) {
            install("dep" + std::to_string(d) + "_plat.abpack", [&] {
                engine::BundleBuilder b;
                b.AddTextAsset("d", Filler(kDepSize, d));
                return b.Build();
            });
            m.bundles.push_back({"dep" + std::to_string(d) + "_plat.abpack", {}, {}});
        }
        for (size_t i = 0; i < kAssets; ++i) names.push_back("asset_" + std::to_string(i) + ".bytes");
        install("big_plat.abpack", [&] {
            engine::BundleBuilder big;
            for (size_t i = 0; i < kAssets; ++i) big.AddTextAsset(names[i], Filler(assetSize, 100 + unsigned(i)));
            return big.Build();
        });
        m.ComputeAllDependencies(nullptr);
        install("StreamingAssets_plat.abpack", [&] {
            engine::BundleBuilder mb;
            mb.AddManifest("AssetBundleManifest", m);
            return mb.Build();
        });
        files.pop_back();  // the manifest is not part of the measured bytes
        if (!bBuilt) {
            WriteFile(data + "AbAssetsId.txt", "");
            WriteFile(root / "built", "");
        }

        obj = engine::SceneObject::Create("AppGameManager");
        obj->AddComponent<AppFacadeWrapper>()->appFacade = facade;
        res = obj->AddComponent<ResourceManager>();
        bool bReady = false;
        res->Initialize("StreamingAssets", [&] { bReady = true; });
        this->engine->RunUntil([&] { return bReady; }, 1000);
        for (const auto& f : files) bytes += fs::file_size(f);
    }
    ~Fixture() {
        engine.reset();
        AppFacade::ClearAll();
        ResUtil::Reset();
    }

    // Opens the big bundle (its dependencies first), loads every asset, closes everything;
    // touched (when given) gets one pass over every loaded asset's bytes.
    size_t LoadAll(uint64_t* touched = nullptr) {
        size_t loaded = 0;
        res->LoadAsset(&engine::AssetTypes::TextAsset(), "big_plat.abpack", names,
                       [&](const ResourceManager::Objects& objs) {
                           for (const auto& o : objs) {
                               loaded += o != nullptr;
                               if (auto* text = dynamic_cast<engine::TextAsset*>(o.get()); text && touched)
                                   *touched += Touch(text->GetBytes());
                           }
                       },
                       nullptr);
        engine->RunUntil([&] { return loaded != 0; }, 10000);
        // Keep the manifest: close the four bundles only.
        res->UnloadAssetBundle("big_plat.abpack", true);
        return loaded;
    }

    fs::path root;
    std::unique_ptr<engine::Engine> engine;
    AppFacade::Ptr facade;
    engine::Ref<engine::SceneObject> obj;
    ResourceManager* res = nullptr;
    std::vector<std::string> names;
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

// The calling thread's processor time in ms: what the frame pays, whatever ran beside it.
double ThreadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BundleLoad(benchmark::State& state, bool bScrambled) {
    Fixture f(bScrambled, size_t(state.range(0)));
    const double before = ThreadMillis();
    for (auto _ : state) {
        size_t n = f.LoadAll();
        if (n != kAssets) state.SkipWithError("not every asset loaded");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
    state.counters["assets"] = double(kAssets);
    state.counters["main_thread_ms"] = (ThreadMillis() - before) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// The open and the loads, then one pass over every loaded asset's bytes.
void BundleLoadUsed(benchmark::State& state) {
    Fixture f(false, size_t(state.range(0)));
    uint64_t touched = 0;
    for (auto _ : state) {
        size_t n = f.LoadAll(&touched);
        if (n != kAssets) state.SkipWithError("not every asset loaded");
    }
    benchmark::DoNotOptimize(touched);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// One read() call per file into buffers of their sizes; bFresh: allocated for every pass;
// bTouch: then one pass over every byte read.
void ReadPass(benchmark::State& state, bool bFresh, bool bTouch);
void Read(benchmark::State& state, bool bFresh) { ReadPass(state, bFresh, false); }
void ReadUsed(benchmark::State& state, bool bFresh) { ReadPass(state, bFresh, true); }

void ReadPass(benchmark::State& state, bool bFresh, bool bTouch) {
    Fixture f(false, size_t(state.range(0)));
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<size_t> sizes;
    for (const auto& p : f.files) sizes.push_back(fs::file_size(p));
    auto allocate = [&] {
        buffers.clear();
        for (size_t size : sizes) buffers.emplace_back(new char[size]);
    };
    allocate();
    uint64_t touched = 0;
    for (auto _ : state) {
        if (bFresh) allocate();
        for (size_t i = 0; i < f.files.size(); ++i) {
            int fd = open(f.files[i].c_str(), O_RDONLY);
            ssize_t got = read(fd, buffers[i].get(), sizes[i]);
            close(fd);
            if (got != static_cast<ssize_t>(sizes[i])) state.SkipWithError("short read");
            if (bTouch) touched += Touch(std::string_view(buffers[i].get(), sizes[i]));
            benchmark::DoNotOptimize(buffers[i].get());
        }
    }
    benchmark::DoNotOptimize(touched);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// The unscramble pass alone, the least a scrambled open must do: each file mapped and
// unscrambled in one pass into a buffer allocated once, one file after the other, with no
// parsing and no loads. The floor of the scrambled rows: a bare read leaves every byte still
// to be transformed.
void UnscramblePass(benchmark::State& state) {
    Fixture f(true, size_t(state.range(0)));
    std::vector<std::unique_ptr<char[]>> buffers;
    for (const auto& p : f.files) buffers.emplace_back(new char[fs::file_size(p)]);
    for (auto _ : state) {
        for (size_t i = 0; i < f.files.size(); ++i) {
            auto mapped = engine::SharedBytes::MapFile(f.files[i], nullptr);
            if (!mapped) {
                state.SkipWithError("cannot map");
                break;
            }
            ResUtil::ApplyTo(mapped->data(), buffers[i].get(), mapped->size(), ResUtil::Current());
            benchmark::DoNotOptimize(buffers[i].get());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

}  // namespace

BENCHMARK_CAPTURE(BundleLoad, plain, false)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BundleLoad, scrambled, true)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, reused, false)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, fresh, true)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BundleLoadUsed)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadUsed, reused, false)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadUsed, fresh, true)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(UnscramblePass)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
