// A process killed with SIGKILL in the middle of an update, then run again, ends with a data
// directory that matches the server's list exactly (checked with md5sum).
//
// The update runs in a driver process: this test binary started again with
// KESTREL_UPDATE_DRIVER set, which runs one real-time update pass (UpdateKillDriver.Run).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "boot/AppConst.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "facades/AppFacade.h"
#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "update/ThreadManager.h"
#include "update/UpdateTestServer.h"
#include "update/UpdateWorker.h"

extern char** environ;

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The driver: one update pass of the platform "killplat" from KESTREL_UPDATE_URL into
// KESTREL_UPDATE_DATA, on the wall clock.
TEST(UpdateKillDriver, Run) {
    if (!std::getenv("KESTREL_UPDATE_DRIVER")) GTEST_SKIP() << "runs only as the driver process of UpdateKillTest";
    engine::EngineConfig cfg;
    cfg.persistentDataPath = Env("KESTREL_UPDATE_DATA");
    cfg.packagePath = cfg.persistentDataPath;
    engine::Engine e(cfg);
    AppConst::PlatGameName = "killplat";
    AppConst::WebUrl = Env("KESTREL_UPDATE_URL");
    AppConst::LoadType = std::atoi(Env("KESTREL_UPDATE_LOADTYPE"));
    engine::Reachability::SetOverride(engine::NetworkReachability::eReachableViaLocalAreaNetwork);
    auto facade = AppFacade::GetApp(FaceType::ePlat);
    auto* tm = facade->AppGameManager().AddComponent<ThreadManager>();
    auto* worker = facade->AppGameManager().AddComponent<UpdateWorker>();
    engine::Ref<UpdateWorker> alive(worker);
    tm->StartRoutine(worker->StartWork(facade->DataPath(), facade.get(), tm));
    auto last = std::chrono::steady_clock::now();
    while (alive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto now = std::chrono::steady_clock::now();
        e.Tick(std::chrono::duration<double>(now - last).count());
        last = now;
    }
}

pid_t SpawnDriver(const std::string& url, const fs::path& data, int loadType) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = {"KESTREL_UPDATE_DRIVER=1", "KESTREL_UPDATE_URL=" + url, "KESTREL_UPDATE_DATA=" + data.string(),
                                    "KESTREL_UPDATE_LOADTYPE=" + std::to_string(loadType)};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=UpdateKillDriver.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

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
        server.Put("killplat/" + path, body);
        list += path + "|" + Util::md5(body) + "|" + std::to_string(body.size()) + "\n";
    }
    server.Put("killplat/files.txt", list);
    server.Put("ping.txt", "ok");
    // The first run hangs half-way through the big file, with files done before it.
    server.SetFault("killplat/res/f05.big", UpdateTestServer::Fault::eStall, 1024 * 1024);

    const fs::path data = dir.path;
    const fs::path app = data / "killplat";
    pid_t first = SpawnDriver(server.Root(), data, GetParam());
    ASSERT_GT(first, 0);
    bool bMidFile = false;
    for (int i = 0; i < 1000 && !bMidFile; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bMidFile = server.Hits("killplat/res/f05.big") > 0 &&
                   (fs::exists(app / "res/f05.big.part") || GetParam() != 1);  // the main-thread path buffers in memory
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(bMidFile);
    EXPECT_FALSE(fs::exists(app / "md5.txt"));
    EXPECT_FALSE(fs::exists(app / "res/f05.big"));  // never a truncated file under its own name

    server.ClearFault("killplat/res/f05.big");
    server.ReleaseStalls();
    pid_t second = SpawnDriver(server.Root(), data, GetParam());
    ASSERT_GT(second, 0);
    ASSERT_EQ(WaitExit(second, 60), 0);

    // md5sum's own check of every listed file, and nothing else in the directory.
    std::ofstream sums(dir.path / "sums.txt");
    for (auto& [path, body] : files) sums << Util::md5(body) << "  " << path << "\n";
    sums.close();
    std::string cmd = "cd '" + app.string() + "' && md5sum --quiet -c '" + (dir.path / "sums.txt").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    size_t count = 0;
    for (auto& e : fs::recursive_directory_iterator(app)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), app).generic_string();
        EXPECT_TRUE(files.count(rel) || rel == "files.txt" || rel == "md5.txt") << "stray file " << rel;
        ++count;
    }
    EXPECT_EQ(count, files.size() + 2);
    EXPECT_EQ(ReadFileBytes(app / "files.txt"), list);
    EXPECT_EQ(ReadFileBytes(app / "md5.txt"), Util::md5(list));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, UpdateKillTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "Thread" : "MainThread"; });

}  // namespace
}  // namespace kestrel::test
