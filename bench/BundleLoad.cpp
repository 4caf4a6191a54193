// Opening a 50 MB bundle with three dependencies through the ResourceManager (file read,
// dependency wait, asynchronous open) and loading 1,000 assets from it, against reading the
// same bytes with one read() call per file.
//
//     build/bench/bench_BundleLoad
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "boot/AppConst.h"
#include "engine/BundleFile.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "resources/ResUtil.h"
#include "resources/ResourceManager.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

constexpr size_t kAssets = 1000;
constexpr size_t kAssetSize = 50 * 1024 * 1024 / kAssets;  // 50 MB in all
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

// One engine, one facade object with a ResourceManager, the bundles installed (plain or
// scrambled) and the manifest loaded.
struct Fixture {
    explicit Fixture(bool bScrambled) {
        root = fs::temp_directory_path() / ("kestrel-bench-bundle-" + std::to_string(getpid()) + (bScrambled ? "s" : "p"));
        fs::remove_all(root);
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

        auto install = [&](const std::string& name, std::string bytes) {
            if (ResUtil::bWork) ResUtil::Encypt2(bytes);
            WriteFile(data + name, bytes);
            files.push_back(data + name);
        };
        engine::ManifestData m;
        m.bundles.push_back({"big_plat.abpack", {"dep1_plat.abpack", "dep2_plat.abpack", "dep3_plat.abpack"}, {}});
        for (int d = 1; d <= 3; ++d) {
            engine::BundleBuilder b;
            b.AddTextAsset("d", Filler(kDepSize, d));
            install("dep" + std::to_string(d) + "_plat.abpack", b.Build());
            m.bundles.push_back({"dep" + std::to_string(d) + "_plat.abpack", {}, {}});
        }
        engine::BundleBuilder big;
        for (size_t i = 0; i < kAssets; ++i) {
            names.push_back("asset_" + std::to_string(i) + ".bytes");
            big.AddTextAsset(names.back(), Filler(kAssetSize, 100 + unsigned(i)));
        }
        install("big_plat.abpack", big.Build());
        m.ComputeAllDependencies(nullptr);
        engine::BundleBuilder mb;
        mb.AddManifest("AssetBundleManifest", m);
        install("StreamingAssets_plat.abpack", mb.Build());
        files.pop_back();  // the manifest is not part of the measured bytes
        WriteFile(data + "AbAssetsId.txt", "");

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
        fs::remove_all(root);
    }

    // Opens the big bundle (its dependencies first), loads every asset, closes everything.
    size_t LoadAll() {
        size_t loaded = 0;
        res->LoadAsset(&engine::AssetTypes::TextAsset(), "big_plat.abpack", names,
                       [&](const ResourceManager::Objects& objs) {
                           for (const auto& o : objs) loaded += o != nullptr;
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

void BundleLoad(benchmark::State& state, bool bScrambled) {
    Fixture f(bScrambled);
    for (auto _ : state) {
        size_t n = f.LoadAll();
        if (n != kAssets) state.SkipWithError("not every asset loaded");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
    state.counters["assets"] = double(kAssets);
}

// The floor: the same files, each read with one read() call into a buffer of its size.
void ReadOnce(benchmark::State& state) {
    Fixture f(false);
    std::vector<std::string> buffers;
    for (const auto& p : f.files) buffers.emplace_back(fs::file_size(p), '\0');
    for (auto _ : state) {
        for (size_t i = 0; i < f.files.size(); ++i) {
            int fd = open(f.files[i].c_str(), O_RDONLY);
            ssize_t got = read(fd, buffers[i].data(), buffers[i].size());
            close(fd);
            if (got != static_cast<ssize_t>(buffers[i].size())) state.SkipWithError("short read");
            benchmark::DoNotOptimize(buffers[i].data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

}  // namespace

BENCHMARK_CAPTURE(BundleLoad, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BundleLoad, scrambled, true)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOnce)->Unit(benchmark::kMillisecond);
