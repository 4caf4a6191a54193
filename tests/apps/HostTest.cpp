/*
 * Runs the built host program as a separate process and judges it by exit code, standard error and
 * log file, then drives the host loop in-process where exact frame counts matter. Two of the
 * process tests use a helper that builds a shell command and waits for it; the signal test forks
 * by itself, since it must know the process id while the host is running. Each process test works
 * in its own temporary folder, so no data folder or log is shared.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "HostLoop.h"
#include "engine/Application.h"
#include "engine/Behaviour.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::ReadFileBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteFileBytes;

namespace {

const std::string kHost = KESTREL_BINARY_DIR "/apps/kestrel/kestrel";

// Runs the host with arguments; returns the exit code (or 128 + signal).
int RunHost(const std::vector<std::string>& args, std::string* errors = nullptr, TempDir* dir = nullptr) {
    // Every argument is wrapped in single quotes, so blanks and double quotes reach the host
    // unchanged; an argument must not hold a single quote itself, since that would end the
    // quoting.
    std::string cmd = "'" + kHost + "'";
    for (auto& a : args) cmd += " '" + a + "'";
    std::string errFile;
    // The error text is captured only when both pointers are given, because the file it passes
    // through lives in the caller's folder; otherwise standard error is dropped.
    if (errors && dir) {
        errFile = (dir->path / "stderr.txt").string();
        cmd += " 2>'" + errFile + "'";
    } else {
        cmd += " 2>/dev/null";
    }
    int status = std::system(cmd.c_str());
    if (errors && dir) *errors = ReadFileBytes(errFile);
    // std::system returns a wait status, not an exit code, so it has to be unpacked: an exit with
    // 2 gives 2, an end by signal 15 gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every line of a host log: a level word, a blank, the message.
void ExpectLogLines(const std::string& log) {
    auto bLevelLine = [](const std::string& l) {
        for (const char* level : {"INFO ", "WARNING ", "ERROR ", "EXCEPTION "}) {
            if (l.rfind(level, 0) == 0) return l.find('\r') == std::string::npos;
        }
        return false;
    };
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find('\n', begin);
        // This has to stop the helper, not just record a failure: npos + 1 wraps to 0, so the loop
        // would start over at the first line and never end.
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        std::string l = log.substr(begin, end - begin);
        EXPECT_TRUE(bLevelLine(l)) << l;
        begin = end + 1;
    }
}

// A zip package is read like a folder: its configuration (here one without "ver") is found and
// judged, and the log holds one well-formed line per message.
TEST(Host, RunsAZipPackageAndWritesTheLog) {
    TempDir dir;
    WriteFileBytes(dir.path / "pkg/Resources/config.json", "{}");
    WriteFileBytes(dir.path / "pkg/assets/files.txt", "");
    const std::string zip = (dir.path / "game.apk").string();
    ASSERT_EQ(std::system(("cd '" + (dir.path / "pkg").string() + "' && zip -qr '" + zip + "' Resources assets").c_str()), 0);
    const std::string log = (dir.path / "kestrel.log").string();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunHost({"--package", zip, "--data", (dir.path / "data").string(), "--run-for", "20", "--fast",
                       "--fps", "30", "--log-file", log}),
              2);
    // The limit is real time and lies below the 20 s given to --run-for, so a host that sat out
    // its run time on the wall clock would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "data"));
    ASSERT_TRUE(std::filesystem::exists(log));
    ExpectLogLines(ReadFileBytes(log));
    EXPECT_NE(ReadFileBytes(log).find("has no \"ver\""), std::string::npos);
}

TEST(Host, BadArgumentsFailWithAClearMessage) {
    TempDir dir;
    std::string errors;
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"--package", (dir.path / "none").string(), "--data", (dir.path / "d").string()}, "package not found"},
        {{"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--platform", "windows"}, "windows"},
        {{"--data", (dir.path / "d").string()}, "--package"},
        {{"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--log-file",
          (dir.path / "no/dir/log").string()},
         "cannot write the log file"},
        {{"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--run-for", "abc"},
         "--run-for: needs seconds, a number of 0 or more, not abc"},
        {{"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--fps", "1001"}, "up to 1000"},
        {{"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--fsat"}, "not expected: --fsat"},
        {{"--package", dir.path.string(), "--data", (dir.path / "f.txt").string()}, "cannot create the data directory"},
    };
    // The last case names this file as its data directory, so it must exist before the loop
    // starts; the table above only holds its path.
    WriteFileBytes(dir.path / "f.txt", "a file where the data directory should be");
    for (auto& c : cases) {
        EXPECT_NE(RunHost(c.args, &errors, &dir), 0) << c.text;
        EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
        EXPECT_LT(errors.size(), 400u) << errors;  // one short message, no 310-digit bound
    }
    // --fps 0 (and below) means 30, as documented; a launch parameter passes.
    for (const char* fps : {"0", "-5"}) {
        EXPECT_EQ(RunHost({"--package", dir.path.string(), "--data", (dir.path / "d").string(), "--fps", fps, "-key", "v"},
                          &errors, &dir),
                  2)  // the folder is no package: the boot fails, the arguments did not
            << errors;
        EXPECT_EQ(errors.find("--fps"), std::string::npos) << errors;
    }
}

TEST(Host, StopSignalEndsTheRunLikeAQuit) {
    TempDir dir;
    // A package that boots and then waits: its server (the discard port of loopback) never
    // answers, nor does the internet probe pinned there.
    WriteFileBytes(dir.path / "pkg/Resources/config.json", R"({"url":"http://127.0.0.1:9/","ver":1,"delay":0})");
    WriteFileBytes(dir.path / "pkg/Resources/deployment.json", R"({"internetProbeUrl":"http://127.0.0.1:9/"})");
    const std::string log = (dir.path / "kestrel.log").string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Between fork and exec the child only sets up its standard error. If execl fails, _exit
        // leaves with 127 without running the test program's own exit handlers or flushing its
        // copied buffers.
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(kHost.c_str(), kHost.c_str(), "--package", (dir.path / "pkg").c_str(), "--data",
              (dir.path / "data").c_str(), "--log-file", log.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the host is up (it creates its data folder after installing its handlers).
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.path / "data"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // A host killed by the default action of SIGTERM would count as signalled, not exited. Only a
    // host that handles the signal and exits by itself passes, with 128 + 15 = 143.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(ReadFileBytes(log).find("INFO host: stopping on signal 15\n"), std::string::npos);
}

class HostLoopTest : public kestrel::test::EngineFixture {};

TEST_F(HostLoopTest, EndsWithTheShellsQuitCodeOrAfterTheRunTime) {
    struct Quits : Behaviour {
        void Update() override {
            if (Time::GetFrameCount() == 5) Application::Quit(7);
        }
    };
    SceneObject::Create("Q")->AddComponent<Quits>();
    // The quit raised in frame 5 stops the loop in that same frame: its code 7 is returned and the
    // count stays at 5.
    EXPECT_EQ(RunHostLoop(E(), {0, true}), 7);
    EXPECT_EQ(E().GetClock().GetFrameCount(), 5u);

    RestartEngine();
    Time::SetTimeScale(0);  // a paused game still ends
    E().GetClock().SetTargetFrameRate(-1);  // "platform default": 30 fps
    EXPECT_EQ(RunHostLoop(E(), {2, true}), 0);
    // 2 s at 30 frames per second make 60 frames; the run time can't be counted in scaled time,
    // which stands still here.
    EXPECT_EQ(E().GetClock().GetFrameCount(), 60u);
}

}  // namespace
