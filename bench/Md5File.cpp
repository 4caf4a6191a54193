// Throughput of Util::md5file on a 256 MB file, and its time relative to md5sum on the same
// file (counter "vs_md5sum": our seconds / md5sum's seconds, below 1 is faster; and its inverse
// "speed_vs_md5sum"). Both read the file from the page cache after a warm-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "scripting/Util.h"

namespace {

// Two benchmarks hash one shared file of pseudo-random bytes, which is created on first use and
// deleted at process exit. The first times in-process hashing alone. The second first checks that
// both digests agree, then alternates the in-process hash with a child md5sum process and sums the
// wall time of each side. The file size also feeds the byte rates, so the file must hold exactly
// that many bytes.
constexpr size_t FILE_SIZE = 256u << 20;

// Removes the 256 MB file when the benchmark process ends.
struct FileRemover {
    std::string path;
    ~FileRemover() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& BenchFile() {
    static FileRemover remover;
    static std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "kestrel-bench-md5file.bin";
        std::error_code ec;
        // A missing file makes file_size return the largest value and set ec instead of throwing,
        // so it fails this test and gets written. A file of the right size is reused without
        // looking at its contents.
        if (std::filesystem::file_size(p, ec) != FILE_SIZE) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            std::mt19937_64 rng(42);
            std::string block(1 << 20, '\0');
            for (size_t done = 0; done < FILE_SIZE; done += block.size()) {
                for (size_t i = 0; i < block.size(); i += 8) {
                    uint64_t v = rng();
                    std::memcpy(&block[i], &v, 8);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        remover.path = p.string();
        return p.string();
    }();
    return path;
}

double Seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The digest is the first 32 characters of the output. The buffer starts zeroed, so a failed popen
// gives an empty string. The time of a call includes starting the shell and the process.
std::string Md5sum(const std::string& path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE* f = popen(cmd.c_str(), "r");
    char buf[33] = {};
    if (f) {
        size_t n = fread(buf, 1, 32, f);
        buf[n] = '\0';
        pclose(f);
    }
    return buf;
}

void BM_Md5File(benchmark::State& state) {
    const std::string& path = BenchFile();
    kestrel::Util::md5file(path);  // warm the page cache
    for (auto _ : state) benchmark::DoNotOptimize(kestrel::Util::md5file(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Md5FileVsMd5sum(benchmark::State& state) {
    const std::string& path = BenchFile();
    std::string ours = kestrel::Util::md5file(path);
    // This comparison also reads the file through both programs before timing starts.
    if (ours != Md5sum(path)) {
        state.SkipWithError("digests differ from md5sum");
        return;
    }
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        oursTotal += Seconds([&] { benchmark::DoNotOptimize(kestrel::Util::md5file(path)); });
        theirsTotal += Seconds([&] { benchmark::DoNotOptimize(Md5sum(path)); });
    }
    // Decimal megabytes: 5 iterations taking 2.5 s in total give 268435456 * 5 / 2.5 / 1e6, about
    // 537.
    state.counters["md5file_MBps"] = static_cast<double>(FILE_SIZE) * state.iterations() / oursTotal / 1e6;
    state.counters["md5sum_MBps"] = static_cast<double>(FILE_SIZE) * state.iterations() / theirsTotal / 1e6;
    state.counters["vs_md5sum"] = oursTotal / theirsTotal;
    state.counters["speed_vs_md5sum"] = theirsTotal / oursTotal;  // above 1 is faster
}
BENCHMARK(BM_Md5FileVsMd5sum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
