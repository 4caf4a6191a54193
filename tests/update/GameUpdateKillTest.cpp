// The kestrel host killed with SIGKILL in the middle of a game's update from the hall
// (Util.UpdateRes), then run again: the game's folder ends exactly as the server lists it
// (md5sum), with no partial or stray file. The hall and the game are published by kestrel-pack
// and served by a loopback server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "support/HostProcess.h"
#include "support/ProcessRunner.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

TEST(GameUpdateKillTest, KilledMidGameUpdateThenRerunMatchesTheServerList) {
    UpdateTestServer server;
    TempDir dir;
    // The hall asks for the game's update as soon as it runs.
    WriteFileBytes(dir.path / "hall/publish.json", R"({"app": "killhall", "scramble": true, "games": ["../fish"]})");
    WriteFileBytes(dir.path / "hall/lua/BaseLogic/Main.lua", "function Main() Kestrel.Util.UpdateRes('fish') end\n");
    WriteFileBytes(dir.path / "fish/lua/BaseLogic/Main.lua", "function Main() end\n");
    for (int i = 0; i < 10; ++i) {
        std::string body(30 * 1024 + i * 511, '\0');
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 7 + i);
        WriteFileBytes(dir.path / "fish/files/res" / ("f" + std::to_string(i) + ".bin"), body);
    }
    WriteFileBytes(dir.path / "fish/files/res/f05.big", std::string(3 * 1024 * 1024, 'g'));
    const fs::path www = dir.path / "www";
    auto r = RunProcess({std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack", "publish", (dir.path / "hall").string(), "-o",
                         www.string(), "--server", server.Root()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (auto& e : fs::recursive_directory_iterator(www))
        if (e.is_regular_file()) server.Put(fs::relative(e.path(), www).generic_string(), ReadFileBytes(e.path()));
    server.SetFault("Android/fish/res/f05.big", UpdateTestServer::Fault::eStall, 1024 * 1024);

    const fs::path package = dir.path / "package";
    const fs::path data = dir.path / "data";
    const fs::path game = data / "fish";
    fs::create_directories(data);
    WriteFileBytes(package / "Resources/config.json",
                   "{\"url\": \"" + server.Root() + "\", \"ver\": 1, \"PlatName\": \"killhall\", \"delay\": 0, \"PingWaitTime\": 1}");
    WriteFileBytes(package / "Resources/urls.txt", server.Root() + "\n");
    PinLoopbackProbe(package);

    bool bMidFile = RunHostUntilKilled(package, data, dir.path / "first.log", {"--fps", "60"}, [&] {
        return server.Hits("Android/fish/res/f05.big") > 0 && fs::exists(game / "res/f05.big.part");
    }, 60);
    ASSERT_TRUE(bMidFile) << ReadFileBytes(dir.path / "first.log");
    EXPECT_FALSE(fs::exists(game / "md5.txt"));
    EXPECT_FALSE(fs::exists(game / "res/f05.big"));  // never a truncated file under its own name

    server.ClearFault("Android/fish/res/f05.big");
    server.ReleaseStalls();
    bool bDone = RunHostUntilKilled(package, data, dir.path / "second.log", {"--fps", "60"},
                                    [&] { return fs::exists(game / "md5.txt"); }, 60);
    ASSERT_TRUE(bDone) << ReadFileBytes(dir.path / "second.log");

    ExpectFolderIsTheList(game, ReadFileBytes(www / "Android/fish/files.txt"), dir.path);
}

}  // namespace
}  // namespace kestrel::test
