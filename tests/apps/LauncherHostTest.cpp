#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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
    test::TempDir dir;
    fs::path package = dir.path / "package", data = dir.path / "data", logFile = dir.path / "log.txt";
    KeyLauncherRun() {
        test::WriteFileBytes(package / "Resources/config.json",
                             R"({"ver": 1, "url": "http://127.0.0.1:1/", "PlatName": "hall", "launcher": "KeyFlieStart"})");
        test::WriteFileBytes(package / "Resources/urls.txt", "http://127.0.0.1:1/\n");
        // Nothing leaves the machine: the internet probe is pinned to loopback too.
        test::WriteFileBytes(package / "Resources/deployment.json", R"({"internetProbeUrl": "http://127.0.0.1:9/"})");
        fs::create_directories(data);
    }
    std::string Run(double seconds) {
        auto r = test::RunProcess({kHost, "--package", package.string(), "--data", data.string(), "--fast", "--run-for",
                                   std::to_string(seconds), "--log-file", logFile.string()});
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
    EXPECT_GT(released, log.find("------------wait tick 0 False")) << "after the countdown";
    // Every route tried is the key's.
    std::smatch m;
    std::string rest = log;
    int tried = 0;
    while (std::regex_search(rest, m, std::regex("尝试网络url:([^\\n]*)"))) {
        EXPECT_EQ(m[1].str().rfind(address, 0), 0u) << m[1];
        ++tried;
        rest = m.suffix();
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

TEST(LauncherHost, WithoutAKeyFileTheBootNeverStarts) {
    KeyLauncherRun run;
    const std::string log = run.Run(30);
    EXPECT_NE(log.find("---------no ip---------"), std::string::npos) << log;
    EXPECT_EQ(log.find("App内置配置内容"), std::string::npos) << "the boot component never ran";
    EXPECT_EQ(log.find("-------AppConst.WebUrl---"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
