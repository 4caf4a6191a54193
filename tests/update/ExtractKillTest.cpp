// The kestrel host killed with SIGKILL in the middle of the first-run extraction from a zip
// package, then run again: the second run copies what is missing, every file matches the
// package (md5sum), and only then is the extraction recorded, so a third run extracts nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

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
    const fs::path data = dir.path / "data";

    // Real time at 30 frames per second: one file per frame, about 13 s for the whole list.
    const fs::path firstLog = dir.path / "first.log";
    bool bMid = RunHostUntilKilled(apk, data, firstLog, {}, [&] {
        return ReadFileBytes(firstLog).find("do Extract--100:") != std::string::npos;
    }, 30);
    ASSERT_TRUE(bMid) << ReadFileBytes(firstLog);
    const std::string firstText = ReadFileBytes(firstLog);
    const size_t copiedFirst = Count(firstText, "do Extract--");
    ASSERT_LT(copiedFirst, files.size()) << "the first run ended before it was killed";
    // Whatever is on disk under a listed name is complete.
    for (auto& [rel, body] : files) {
        if (fs::exists(data / rel)) {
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
    // Only the missing files are copied (the one in flight when killed may be copied again).
    const size_t copiedSecond = Count(secondText, "do Extract--");
    EXPECT_GE(copiedFirst + copiedSecond, files.size());
    EXPECT_LE(copiedFirst + copiedSecond, files.size() + 1);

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

}  // namespace
}  // namespace kestrel::test
