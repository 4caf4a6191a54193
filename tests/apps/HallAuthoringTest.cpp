// What a hall author sees of the host: a run that cannot be answered still ends, script errors
// are counted and summed up at exit (and fail a --strict run), an erroring Main says so, and the
// launch extras of a mobile profile reach the scripts. Each run publishes a small hall with
// kestrel-pack, serves it with kestrel-pack serve on loopback and boots it with kestrel.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/EngineFixture.h"
#include "support/LoopbackHall.h"
#include "support/ProcessRunner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kHost = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";
const std::string kPack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";

struct Outcome {
    int exitCode = -1;
    std::string log;
};

// A hall whose whole script is `main` (BaseLogic/Main.lua), published and served on loopback,
// and a package that boots it; `layout` ships the package's loading-screen layout.
class Hall {
public:
    explicit Hall(const std::string& main) {
        const fs::path src = m_dir.path / "hall";
        WriteFileBytes(src / "publish.json", R"({"app": "hall", "ext": "_plat.abpack", "scramble": true, "ver": "1"})");
        WriteFileBytes(src / "lua/BaseLogic/Main.lua", main);
        const int port = FreeLoopbackPort();
        m_base = "http://127.0.0.1:" + std::to_string(port) + "/";
        auto published = RunProcess({kPack, "publish", src.string(), "-o", (m_dir.path / "www").string(), "--server", m_base, "--force"});
        m_published = published.exitCode == 0;
        m_publishOutput = published.output;
        if (!m_published) return;
        m_server = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{kPack, "serve", (m_dir.path / "www").string(), "--port", std::to_string(port)});
        m_serving = m_server->ReadLine(10).find("serving") != std::string::npos;
    }
    bool Ready() const { return m_published && m_serving; }
    const std::string& PublishOutput() const { return m_publishOutput; }

    // A package whose routes lead to this hall's server (or to a dead port, when serverDown).
    fs::path Package(bool bLayout, bool bServerDown = false) {
        const fs::path package = m_dir.path / ("package" + std::to_string(m_packages++));
        const std::string base = bServerDown ? "http://127.0.0.1:9/" : m_base;
        WriteFileBytes(package / "Resources/config.json",
                       R"({"url": ")" + base + R"(", "ver": 1, "PlatName": "hall", "delay": 0, "PingWaitTime": 1})");
        WriteFileBytes(package / "Resources/urls.txt", base + "\n");
        PinLoopbackProbe(package);
        if (bLayout)
            WriteFileBytes(package / "Resources/Loading/LoadingUI2.json",
                           ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
        return package;
    }

    Outcome Run(const fs::path& package, std::vector<std::string> extra = {}) {
        const fs::path log = m_dir.path / ("run" + std::to_string(m_runs++) + ".log");
        std::vector<std::string> argv = {kHost,          "--package", package.string(), "--data",
                                         (m_dir.path / ("data" + std::to_string(m_runs))).string(),
                                         "--log-file",   log.string(), "--fast",        "--run-for", "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = RunProcess(argv);
        return {r.exitCode, ReadFileBytes(log)};
    }

private:
    TempDir m_dir;
    std::string m_base;
    bool m_published = false, m_serving = false;
    std::string m_publishOutput;
    std::unique_ptr<BackgroundProcess> m_server;
    int m_packages = 0, m_runs = 0;
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// A coroutine with a typo in it: the error is counted, the run goes on (and quits with 0),
// and the exit summary names it; --strict turns the same run into exit code 4.
TEST(HallAuthoring, ScriptErrorsAreSummedUpAndFailAStrictRun) {
    Hall hall(R"LUA(
function Main()
    coroutine.start(function()
        WaitForSecnds(1)   -- the typo
    end)
    coroutine.start(function()
        WaitForSeconds(0.5)
        Kestrel.Util.QuitApp()
    end)
end
)LUA");
    ASSERT_TRUE(hall.Ready()) << hall.PublishOutput();
    const fs::path package = hall.Package(true);

    Outcome lenient = hall.Run(package);
    EXPECT_EQ(lenient.exitCode, 0) << lenient.log;
    EXPECT_TRUE(Has(lenient.log, "WARNING kestrel: 1 script error; the first: ")) << lenient.log;
    EXPECT_TRUE(Has(lenient.log, "WaitForSecnds")) << lenient.log;

    Outcome strict = hall.Run(package, {"--strict"});
    EXPECT_EQ(strict.exitCode, 4) << strict.log;
    EXPECT_TRUE(Has(strict.log, "ERROR kestrel: 1 script error; the first: ")) << strict.log;
    EXPECT_TRUE(Has(strict.log, "(--strict: exit code 4)")) << strict.log;
}

// A Main that raises ends the boot with its own message, not with "no script".
TEST(HallAuthoring, AnErroringMainSaysThatMainRaised) {
    Hall hall("function Main() error('the hall is not ready') end\n");
    ASSERT_TRUE(hall.Ready()) << hall.PublishOutput();
    Outcome run = hall.Run(hall.Package(true));
    EXPECT_EQ(run.exitCode, 2) << run.log;
    EXPECT_TRUE(Has(run.log, "ERROR kestrel: the hall's Main raised an error: ")) << run.log;
    EXPECT_TRUE(Has(run.log, "the hall is not ready")) << run.log;
    EXPECT_FALSE(Has(run.log, "has no script to run")) << run.log;
}

// A package without a loading-screen layout and a server that does not answer: the shell's own
// layout asks the retry question, and nobody answering it ends the run with exit code 3.
TEST(HallAuthoring, APackageWithoutALayoutStillEndsWhenNobodyAnswers) {
    Hall hall("function Main() Kestrel.Util.QuitApp() end\n");
    ASSERT_TRUE(hall.Ready()) << hall.PublishOutput();
    Outcome run = hall.Run(hall.Package(false, true), {"--dialog-timeout", "2"});
    EXPECT_EQ(run.exitCode, 3) << run.log;
    EXPECT_TRUE(Has(run.log, "the package has no loading-screen layout")) << run.log;
    EXPECT_TRUE(Has(run.log, "WARNING dialog: ")) << run.log;
    EXPECT_TRUE(Has(run.log, "was not answered within 2 s")) << run.log;
}

// On a mobile profile the desktop host stands in for the launch intent: --extra key=value is
// what GetStringExtra and GetStartParameter read.
TEST(HallAuthoring, LaunchExtrasReachTheScriptsOnMobileProfiles) {
    Hall hall(R"LUA(
function Main()
    print("extra: " .. MiscCTool.GetStringExtra("room") .. " / " .. MiscCTool.GetStartParameter("room") ..
          " / [" .. MiscCTool.GetStringExtra("missing") .. "]")
    Kestrel.Util.QuitApp()
end
)LUA");
    ASSERT_TRUE(hall.Ready()) << hall.PublishOutput();
    Outcome run = hall.Run(hall.Package(true), {"--extra", "room=42", "--extra", "mode=a=b"});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(Has(run.log, "INFO extra: 42 / 42 / []")) << run.log;
    EXPECT_TRUE(Has(run.log, "INFO kestrel: no script errors")) << run.log;
}

}  // namespace
}  // namespace kestrel::test
