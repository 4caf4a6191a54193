// The kestrel host killed with SIGKILL in the middle of an update, then run again, ends with a
// data directory that matches the server's list exactly (checked with md5sum). The host boots
// from a package whose built-in configuration points at a loopback server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "support/HostProcess.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

class UpdateKillTest : public ::testing::TestWithParam<int> {};

TEST_P(UpdateKillTest, KilledMidUpdateThenRerunMatchesTheServerList) {
    UpdateTestServer server;
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
        std::string body(40 * 1024 + i * 777, '\0');
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 31 + i);
        files["res/f" + std::to_string(i) + ".bin"] = body;
    }
    files["res/f05.big"] = std::string(3 * 1024 * 1024, 'q');
    std::string list;
    for (auto& [path, body] : files) {
        server.Put("Android/killplat/" + path, body);
        list += path + "|" + Util::md5(body) + "|" + std::to_string(body.size()) + "\n";
    }
    server.Put("Android/killplat/files.txt", list);
    server.Put("Android/ping.txt", "ok");
    // The first run hangs half-way through the big file, with files done before it.
    server.SetFault("Android/killplat/res/f05.big", UpdateTestServer::Fault::eStall, 1024 * 1024);

    const fs::path package = dir.path / "package";
    const fs::path data = dir.path / "data";
    const fs::path app = data / "killplat";
    fs::create_directories(data);
    WriteFileBytes(package / "Resources/config.json",
                   "{\"url\": \"" + server.Root() + "\", \"ver\": 1, \"PlatName\": \"killplat\", \"delay\": 0, "
                   "\"offnet\": 0, \"PingWaitTime\": 1, \"downloadType\": " + std::to_string(GetParam()) + "}");
    PinLoopbackProbe(package);
    // Mid-file: the big file has begun (on the thread path its partial file is on disk; the
    // main-thread path holds the body in memory).
    bool bMidFile = RunHostUntilKilled(package, data, dir.path / "first.log", {"--fps", "60"}, [&] {
        return server.Hits("Android/killplat/res/f05.big") > 0 && (GetParam() != 1 || fs::exists(app / "res/f05.big.part"));
    }, 30);
    ASSERT_TRUE(bMidFile) << ReadFileBytes(dir.path / "first.log");
    EXPECT_FALSE(fs::exists(app / "md5.txt"));
    EXPECT_FALSE(fs::exists(app / "res/f05.big"));  // never a truncated file under its own name

    server.ClearFault("Android/killplat/res/f05.big");
    server.ReleaseStalls();
    // "md5.txt" is written once every listed file is in place: the update is over.
    bool bDone = RunHostUntilKilled(package, data, dir.path / "second.log", {"--fps", "60"},
                                    [&] { return fs::exists(app / "md5.txt"); }, 60);
    ASSERT_TRUE(bDone) << ReadFileBytes(dir.path / "second.log");

    // md5sum's own check of every listed file, and nothing else in the directory.
    ExpectFolderIsTheList(app, list, dir.path);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, UpdateKillTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "Thread" : "MainThread"; });

}  // namespace
}  // namespace kestrel::test
