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
    test::WriteFileBytes(dir.path / "package/Resources/config.json",
                         R"({"url":"abc","ver":"5","PlatName":"XyzTC","delay":0})");
    ASSERT_EQ(RunHost(dir.path / "package", dir.path / "data", dir.path / "log.txt"), 0);
    const std::string log = test::ReadFileBytes(dir.path / "log.txt");
    EXPECT_NE(log.find("-------AppConst.WebUrl---abcAndroid/\n"), std::string::npos) << log;
    EXPECT_NE(log.find("AppStart PlatGameName xyztc\n"), std::string::npos);
    EXPECT_NE(log.find("-------AppConst.CodeVer---60"), std::string::npos);
    EXPECT_EQ(log.find("Android ver"), std::string::npos);  // the android build passes its check
    EXPECT_EQ(log.find("缺少配置"), std::string::npos);
}

TEST(KestrelHost, APackageWithoutConfigurationStopsTheBootButNotTheHost) {
    test::TempDir dir;
    fs::create_directories(dir.path / "package/Resources");
    ASSERT_EQ(RunHost(dir.path / "package", dir.path / "data", dir.path / "log.txt"), 0);
    const std::string log = test::ReadFileBytes(dir.path / "log.txt");
    EXPECT_NE(log.find("缺少配置"), std::string::npos) << log;
    EXPECT_EQ(log.find("-------AppConst.CodeVer---"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
