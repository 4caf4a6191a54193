// Replays a fuzz target's saved inputs with the normal compiler: every file of the folders named
// on the command line goes through the target's LLVMFuzzerTestOneInput once, so an input that
// once crashed a target (saved into tests/fuzz/corpus/<target>/) stays a failing test. A crash
// ends the process as it would under the fuzzer; the driver itself fails on an empty or missing
// corpus, so a replay can never pass by reading nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) {
            std::fprintf(stderr, "corpus replay: %s is not a folder (every fuzz target keeps its seed inputs in tests/fuzz/corpus/<target>/)\n", argv[i]);
            return 2;
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i]))
            if (e.is_regular_file()) inputs.push_back(e.path());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "corpus replay: no input to replay\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty input still gets a valid pointer, as libFuzzer gives.
        static const uint8_t none = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("corpus replay: %zu inputs replayed\n", inputs.size());
    return 0;
}
