#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/EngineFixture.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Runs the built host on a package folder for two seconds of game time (or with other
// arguments), without a terminal on stdin; returns its exit code. prefix runs it under another
// command (unshare ...).
int RunHost(const fs::path& package, const fs::path& data, const fs::path& logFile, const std::string& args = "--run-for 2",
            const std::string& prefix = "") {
    const std::string cmd = prefix + " '" + KESTREL_BINARY_DIR + "/apps/kestrel/kestrel' --package '" + package.string() +
                            "' --data '" + data.string() + "' --fast " + args + " --log-file '" + logFile.string() +
                            "' 2>/dev/null </dev/null";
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
    // A package zip cut short says that the archive is damaged, not that it holds no
    // configuration.
    test::TempDir dir;
    test::WriteFileBytes(dir.path / "src/Resources/config.json", R"({"url":"http://127.0.0.1:9/","ver":1,"delay":0})");
    test::PinLoopbackProbe(dir.path / "src");
    const fs::path apk = dir.path / "app.apk";
    ASSERT_EQ(std::system(("cd '" + (dir.path / "src").string() + "' && zip -qr '" + apk.string() + "' Resources").c_str()), 0);
    const std::string whole = test::ReadFileBytes(apk);
    test::WriteFileBytes(apk, whole.substr(0, whole.size() / 2));
    ASSERT_EQ(RunHost(apk, dir.path / "data", dir.path / "log.txt"), 2);
    const std::string log = test::ReadFileBytes(dir.path / "log.txt");
    EXPECT_NE(log.find("ERROR kestrel: no usable package: the archive is damaged or truncated ("), std::string::npos) << log;
    EXPECT_EQ(log.find("holds no built-in configuration"), std::string::npos) << log;
}

// Nobody can answer the retry dialog without a terminal: the question is logged and the run
// ends with exit code 3 after --dialog-timeout seconds.
TEST(KestrelHost, AnUnansweredDialogWithoutATerminalEndsWithExitCode3) {
    test::TempDir dir;
    test::WriteFileBytes(dir.path / "package/Resources/config.json", R"({"url":"http://127.0.0.1:9/","ver":1,"delay":0})");
    test::WriteFileBytes(dir.path / "package/Resources/deployment.json", R"({"internetProbeUrl":"http://127.0.0.1:9/"})");
    test::WriteFileBytes(dir.path / "package/Resources/Loading/LoadingUI2.json",
                         test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
    ASSERT_EQ(RunHost(dir.path / "package", dir.path / "data", dir.path / "log.txt", "--run-for 600 --dialog-timeout 5"), 3);
    const std::string log = test::ReadFileBytes(dir.path / "log.txt");
    const size_t asked = log.find("WARNING dialog: \""), ended = log.find("ERROR kestrel: the dialog \"");
    ASSERT_NE(asked, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(asked, ended);
    EXPECT_NE(log.find("was not answered within 5 s", ended), std::string::npos);
}

// A data folder that exists but takes no file (a read-only mount) is refused before the run.
TEST(KestrelHost, AReadOnlyDataFolderEndsWithExitCode2) {
    test::TempDir dir;
    fs::create_directories(dir.path / "ro");
    fs::create_directories(dir.path / "package/Resources");
    const std::string mount = "unshare -m sh -c 'mount -o bind,ro \"$0\" \"$0\" && exec \"$@\"' '" + (dir.path / "ro").string() + "'";
    if (std::system(("unshare -m true 2>/dev/null")) != 0) GTEST_SKIP() << "no mount namespace here (unshare -m refused; needs root)";
    const std::string cmd = mount + " '" + KESTREL_BINARY_DIR + "/apps/kestrel/kestrel' --package '" + (dir.path / "package").string() +
                            "' --data '" + (dir.path / "ro").string() + "' --fast --run-for 1 2>'" + (dir.path / "err.txt").string() +
                            "' </dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(test::ReadFileBytes(dir.path / "err.txt").find("cannot write the data directory"), std::string::npos)
        << test::ReadFileBytes(dir.path / "err.txt");
}

}  // namespace
}  // namespace kestrel
