// The kestrel host killed with SIGKILL in the middle of the first-run extraction from a zip
// package, at each step of its batch (while the partial files are written, before they are
// flushed, before they are renamed), then run again: the second run copies what is missing,
// every file matches the package (md5sum), and only then is the extraction recorded, so a third
// run extracts nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <thread>

#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "support/HostProcess.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ExtractKillTest, KilledMidExtractionThenRerunCompletesItExactly) {
    TempDir dir;
    const fs::path src = dir.path / "src";
    std::map<std::string, std::string> files;
    std::string list;
    for (int i = 0; i < 400; ++i) {
        std::string body(1000 + i * 37, '\0');
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 13 + i);
        const std::string rel = "hall/res/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
        files[rel] = body;
        list += rel + "\n";
        WriteFileBytes(src / "assets" / rel, body);
    }
    WriteFileBytes(src / "assets/files.txt", list);
    // Offline: once the extraction is over the update pass ends without a server.
    WriteFileBytes(src / "Resources/config.json",
                   R"({"url":"http://127.0.0.1:9/","ver":1,"PlatName":"hall","delay":0,"offnet":1,"need_extract_res":"1"})");
    PinLoopbackProbe(src);
    const fs::path apk = dir.path / "app.apk";
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -qr '" + apk.string() + "' Resources assets").c_str()), 0);
    struct Case {
        const char* name;
        const char* marker;  // the log line the kill follows (within a few ms)
    };
    const Case cases[] = {
        {"writing the partial files", "do Extract--100:"},
        {"all written, none flushed", "files written, flushing them"},
        {"all flushed, none renamed", "Extract: flushed, renaming"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir.path / "data";
        fs::remove_all(data);
        // Real time at 30 frames per second; each step of the batch is followed by a frame.
        const fs::path firstLog = dir.path / "first.log";
        fs::remove(firstLog);
        pid_t first = SpawnHost(apk, data, firstLog, {});
        ASSERT_GT(first, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool bSeen = false;
        while (!bSeen && std::chrono::steady_clock::now() < deadline) {
            bSeen = ReadFileBytes(firstLog).find(c.marker) != std::string::npos;
            if (!bSeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        KillHost(first);
        ASSERT_TRUE(bSeen) << ReadFileBytes(firstLog);
        const std::string firstText = ReadFileBytes(firstLog);
        ASSERT_EQ(firstText.find("folders flushed"), std::string::npos) << "the first run ended before it was killed";
        const size_t copiedFirst = Count(firstText, "do Extract--");
        // Whatever is on disk under a listed name is complete.
        size_t installed = 0;
        for (auto& [rel, body] : files) {
            if (fs::exists(data / rel)) {
                ++installed;
                EXPECT_EQ(ReadFileBytes(data / rel), body) << rel;
            }
        }

        const fs::path secondLog = dir.path / "second.log";
        pid_t second = SpawnHost(apk, data, secondLog, {"--fast", "--run-for", "40"});
        ASSERT_GT(second, 0);
        // The package holds no hall: once the extraction is done the boot ends with exit code 2.
        EXPECT_EQ(WaitHost(second), 2);
        const std::string secondText = ReadFileBytes(secondLog);
        EXPECT_NE(secondText.find("Extract--------1"), std::string::npos);
        // Only the files not installed are copied again: a batch cut off before its renames is
        // written again whole.
        const size_t copiedSecond = Count(secondText, "do Extract--");
        EXPECT_EQ(copiedSecond, files.size() - installed);
        EXPECT_LE(copiedFirst, files.size());

        std::ofstream sums(dir.path / "sums.txt");
        for (auto& [rel, body] : files) sums << Util::md5(body) << "  " << rel << "\n";
        sums.close();
        EXPECT_EQ(std::system(("cd '" + data.string() + "' && md5sum --quiet -c '" + (dir.path / "sums.txt").string() + "'").c_str()), 0);
        for (auto& e : fs::recursive_directory_iterator(data / "hall/res"))
            EXPECT_NE(e.path().extension(), ".part") << e.path();

        const fs::path thirdLog = dir.path / "third.log";
        pid_t third = SpawnHost(apk, data, thirdLog, {"--fast", "--run-for", "40"});
        // The same end as the second run's (no hall to run), whether or not this machine has a
        // network: online the dead server sends the offline package on, offline it goes on at once.
        EXPECT_EQ(WaitHost(third), 2);
        const std::string thirdText = ReadFileBytes(thirdLog);
        EXPECT_EQ(thirdText.find("Extract--------1"), std::string::npos) << "recorded as done";
        EXPECT_EQ(Count(thirdText, "do Extract--"), 0u);
    }
}

}  // namespace
}  // namespace kestrel::test
