/*
 * Runs the built host on packages whose configuration names a launcher, a screen that comes before
 * the boot, and reads from the log whether and when the boot was released and with which address
 * or hall. Each test builds its own package and data folder, puts a key file in place or not,
 * plays an optional script of pointer and typing events, and then searches the log, where a later
 * position means a later event. The data folder outlives a single run, so a second run sees what
 * the first one stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const std::string kHost = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";
const std::string kPack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";

// A package that asks for the key-file launcher; its own route list names a dead address.
struct KeyLauncherRun {
    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    test::TempDir dir;
    fs::path package = dir.path / "package", data = dir.path / "data", logFile = dir.path / "log.txt";
    // The name is pasted into the JSON unescaped, so it must not hold quotes or backslashes. It is
    // also the root of the object paths used in the input scripts.
    explicit KeyLauncherRun(const std::string& launcher = "KeyFlieStart") {
        test::WriteFileBytes(package / "Resources/config.json",
                             R"({"ver": 1, "url": "http://127.0.0.1:1/", "PlatName": "hall", "launcher": ")" + launcher + R"("})");
        test::WriteFileBytes(package / "Resources/urls.txt", "http://127.0.0.1:1/\n");
        // Nothing leaves the machine: the internet probe is pinned to loopback too.
        test::WriteFileBytes(package / "Resources/deployment.json", R"({"internetProbeUrl": "http://127.0.0.1:9/"})");
        // Made before the host starts, because tests write gamekey.txt into it ahead of the run.
        fs::create_directories(data);
    }
    // With the pointer events of `input` (kestrel --input) when given.
    std::string Run(double seconds, const std::string& input = "") {
        std::vector<std::string> argv = {kHost, "--package", package.string(), "--data", data.string(), "--fast", "--run-for",
                                         std::to_string(seconds), "--log-file", logFile.string()};
        if (!input.empty()) {
            test::WriteFileBytes(dir.path / "input.txt", input);
            argv.insert(argv.end(), {"--input", (dir.path / "input.txt").string()});
        }
        auto r = test::RunProcess(argv);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value; the log is returned even after a failure.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::ReadFileBytes(logFile);
    }
};

TEST(LauncherHost, AKeyFileFromThePackToolIsTheOnlyRoute) {
    KeyLauncherRun run;
    const std::string address = "http://127.0.0.1:9/keyed/";
    auto w = test::RunProcess({kPack, "keyfile", "--url", address, "-o", (run.data / "gamekey.txt").string()});
    ASSERT_EQ(w.exitCode, 0) << w.output;
    const std::string log = run.Run(10);
    EXPECT_NE(log.find("---------end---------" + address), std::string::npos) << log;
    EXPECT_NE(log.find("------------wait tick 0 False"), std::string::npos);
    const size_t released = log.find("-------AppConst.WebUrl---" + address + "Android/\n");
    EXPECT_NE(released, std::string::npos) << "the boot ran with the key's address";
    // This order check means something only together with the one above it: a missing line gives
    // npos, which is greater than any real position.
    EXPECT_GT(released, log.find("------------wait tick 0 False")) << "after the countdown";
    // Every route tried is the key's.
    const std::string tryMark = "尝试网络url:";
    // Counts the routes, so that a log without a single try can't pass the loop by default. Moving
    // past the mark before the next search keeps the loop from finding the same place again.
    int tried = 0;
    for (size_t at = log.find(tryMark); at != std::string::npos; at = log.find(tryMark, at)) {
        at += tryMark.size();
        const std::string route = log.substr(at, log.find('\n', at) - at);
        EXPECT_EQ(route.rfind(address, 0), 0u) << route;
        ++tried;
    }
    EXPECT_GT(tried, 0) << log;
    // The package's own address appears only in the dump of its configuration.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("127.0.0.1:1/") != std::string::npos) {
            EXPECT_EQ(line.rfind("INFO App内置配置内容", 0), 0u) << line;
        }
    }
}

// Run also expects exit code 0, so a host left without a key still has to end normally.
TEST(LauncherHost, WithoutAKeyFileTheBootNeverStarts) {
    KeyLauncherRun run;
    const std::string log = run.Run(30);
    EXPECT_NE(log.find("---------no ip---------"), std::string::npos) << log;
    EXPECT_EQ(log.find("App内置配置内容"), std::string::npos) << "the boot component never ran";
    EXPECT_EQ(log.find("-------AppConst.WebUrl---"), std::string::npos);
}

TEST(LauncherHost, TheHiddenTapSequenceHoldsTheBootUntilItIsClosed) {
    KeyLauncherRun run;
    ASSERT_EQ(test::RunProcess({kPack, "keyfile", "--url", "http://127.0.0.1:9/", "-o", (run.data / "gamekey.txt").string()})
                  .exitCode,
              0);
    std::string input = "0 wait @KeyFlieStart/TapArm\n+0.1 click @KeyFlieStart/TapArm\n";
    for (int i = 0; i < 5; ++i) input += "+0.1 click @KeyFlieStart/TapCount\n";
    // The first tap of the second loop adds no time of its own, which makes the line "+60 click
    // ...". From the end of the wait the script takes 0.1 + 0.5 + 60 + 0.2 = 60.8 s, within the 90
    // s of the run.
    input += "+60";  // a minute with the log panel open, then three taps more
    for (int i = 0; i < 3; ++i) input += (i ? "+0.1" : "") + std::string(" click @KeyFlieStart/TapCount\n");
    const std::string log = run.Run(90, input);
    const size_t open = log.find("INFO ----------open-------log------"), close = log.find("INFO ----------close-------log------");
    ASSERT_NE(open, std::string::npos) << log;
    ASSERT_NE(close, std::string::npos) << log;
    EXPECT_NE(log.find("INFO click 2 6"), std::string::npos);
    const size_t boot = log.find("App内置配置内容");
    ASSERT_NE(boot, std::string::npos) << "released after the close";
    EXPECT_GT(boot, close) << "held while the panel was open";
    EXPECT_NE(log.find("True---------------------", open), std::string::npos) << "ticks note the open panel";
}

TEST(LauncherHost, TheChooserTakesClicksAndTypedText) {
    KeyLauncherRun run("AllHallTest");
    // A typed suffix that would leave the data folder is refused; the quick choice 2 is taken.
    const std::string log = run.Run(5,
                                    "0 wait @AllHallTest/ChooseList/2\n"
                                    "+0.1 click @AllHallTest/Input\n"
                                    "+0.1 type ../x\n"
                                    "+0.1 click @AllHallTest/BtnGo\n"
                                    "+0.1 click @AllHallTest/ChooseList/2\n");
    const size_t refused = log.find("ERROR 选择启动项 refused");
    ASSERT_NE(refused, std::string::npos) << log;
    // The package's PlatName hall and the choice 2 together give hall2.
    const size_t boot = log.find("INFO AppStart PlatGameName hall2\n");
    ASSERT_NE(boot, std::string::npos) << log;
    EXPECT_GT(boot, refused);
    // The next start offers the stored choice: confirming it boots hall2 again.
    const std::string again = run.Run(5, "0 wait @AllHallTest/BtnGo\n+0.1 click @AllHallTest/BtnGo\n");
    EXPECT_NE(again.find("INFO 选择启动项:2\n"), std::string::npos) << again;
    EXPECT_NE(again.find("INFO AppStart PlatGameName hall2\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
