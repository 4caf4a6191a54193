#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/EngineFixture.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Runs the built host on a package folder for two seconds of game time; returns its exit code.
int RunHost(const fs::path& package, const fs::path& data, const fs::path& logFile) {
    const std::string cmd = std::string("'") + KESTREL_BINARY_DIR + "/apps/kestrel/kestrel' --package '" + package.string() +
                            "' --data '" + data.string() + "' --fast --run-for 2 --log-file '" + logFile.string() +
                            "' 2>/dev/null";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KestrelHost, BootsThePlatformFromTheBuiltInConfiguration) {
    test::TempDir dir;
    // Nothing answers on the discard port of loopback, and the internet probe is pinned there.
    test::WriteFileBytes(dir.path / "package/Resources/config.json",
                         R"({"url":"http://127.0.0.1:9/","ver":"5","PlatName":"XyzTC","delay":0})");
    test::WriteFileBytes(dir.path / "package/Resources/deployment.json", R"({"internetProbeUrl":"http://127.0.0.1:9/"})");
    ASSERT_EQ(RunHost(dir.path / "package", dir.path / "data", dir.path / "log.txt"), 0);
    const std::string log = test::ReadFileBytes(dir.path / "log.txt");
    EXPECT_NE(log.find("-------AppConst.WebUrl---http://127.0.0.1:9/Android/\n"), std::string::npos) << log;
    EXPECT_NE(log.find("AppStart PlatGameName xyztc\n"), std::string::npos);
    EXPECT_NE(log.find("-------AppConst.CodeVer---60"), std::string::npos);
    EXPECT_EQ(log.find("Android ver"), std::string::npos);  // the android build passes its check
    EXPECT_EQ(log.find("缺少配置"), std::string::npos);
}

// A package without a usable configuration cannot boot: the boot's own error, then the host's
// one-line reason, and exit code 2 at once.
TEST(KestrelHost, APackageWithoutUsableConfigurationEndsWithExitCode2) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: none
        const char* shellLine;
        const char* reason;
    } cases[] = {
        {"no configuration", nullptr, "缺少配置", "ERROR kestrel: no usable package: it holds no built-in configuration"},
        {"broken", "{broken", "parse error", "ERROR kestrel: the package's built-in configuration is not usable"},
        {"empty", "", "parse error", "ERROR kestrel: the package's built-in configuration is not usable"},
        {"without ver", "{}", "has no \"ver\"", "ERROR kestrel: the package's built-in configuration is not usable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directories(dir.path / "package/Resources");
        if (c.config) test::WriteFileBytes(dir.path / "package/Resources/config.json", c.config);
        ASSERT_EQ(RunHost(dir.path / "package", dir.path / "data", dir.path / "log.txt"), 2);
        const std::string log = test::ReadFileBytes(dir.path / "log.txt");
        const size_t own = log.find(c.shellLine), reason = log.find(c.reason);
        ASSERT_NE(own, std::string::npos) << log;
        ASSERT_NE(reason, std::string::npos) << log;
        EXPECT_LT(own, reason);
        EXPECT_EQ(log.find("-------AppConst.CodeVer---"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrel
