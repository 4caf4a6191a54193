// kestrel: the desktop host. Runs the shell headless inside the engine runtime.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>

#include "HostLoop.h"
#include "InputScript.h"
#include "boot/StartScene.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SafeCall.h"
#include "net/IoService.h"
#include "platform/DesktopDevice.h"
#include "ui/TerminalLoadingBar.h"

namespace {
void OnStopSignal(int sig) { RequestHostStop(sig); }
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrel - the Kestrel shell, headless desktop host"};
    std::string package, data, platform = "android", logFile, inputFile;
    double runFor = 0;
    int fps = 30;
    bool bFast = false;
    app.add_option("--package", package, "The installed package: a folder or a zip archive")->required();
    app.add_option("--data", data, "The writable data directory")->required();
    app.add_option("--platform", platform, "Platform profile: android, ios, desktop or editor")
        ->check(CLI::IsMember({"android", "ios", "desktop", "editor"}));
    app.add_option("--run-for", runFor, "End after this many seconds of game time (0: until the shell quits)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--fps", fps, "Target frame rate")->check(CLI::Range(1, 1000));
    app.add_flag("--fast", bFast, "Run frames back to back, the game clock advancing 1/fps per frame");
    app.add_option("--log-file", logFile, "Write every log message to this file");
    app.add_option("--input", inputFile, "Play the timed pointer events of this file (see the README)");
    app.allow_extras();  // launch parameters for the shell ("-key value" pairs) pass through
    CLI11_PARSE(app, argc, argv);

    // Ctrl-C and a polite kill end the run like a quit: the shell hears OnApplicationQuit and
    // the log file is complete.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    std::error_code ec;
    if (!std::filesystem::exists(package, ec)) {
        std::cerr << "kestrel: package not found: " << package << "\n";
        return 2;
    }
    std::filesystem::create_directories(data, ec);
    if (ec) {
        std::cerr << "kestrel: cannot create the data directory " << data << ": " << ec.message() << "\n";
        return 2;
    }
    if (!logFile.empty() && !engine::Log::OpenFile(logFile)) {
        std::cerr << "kestrel: cannot write the log file " << logFile << "\n";
        return 2;
    }

    InputScript input;
    if (!inputFile.empty()) {
        std::string error;
        if (!input.Load(inputFile, error)) {
            std::cerr << "kestrel: " << error << "\n";
            return 2;
        }
    }

    engine::EngineConfig cfg;
    engine::ParsePlatform(platform, cfg.platform);
    cfg.packagePath = std::filesystem::absolute(package).lexically_normal().string();
    if (cfg.packagePath.size() > 1 && cfg.packagePath.back() == '/') cfg.packagePath.pop_back();
    cfg.persistentDataPath = std::filesystem::absolute(data).lexically_normal().string();
    if (cfg.persistentDataPath.size() > 1 && cfg.persistentDataPath.back() == '/') cfg.persistentDataPath.pop_back();
    cfg.targetFrameRate = fps;
    for (int i = 0; i < argc; ++i) cfg.commandLineArgs.emplace_back(argv[i]);

    int code;
    {
        engine::Engine engine(cfg);
        // A failing start scene is logged like any failing step; the host keeps running.
        engine::SafeCall([&] { kestrel::BuildStartScene(engine); }, [] { return std::string("BuildStartScene"); });
        kestrel::TerminalLoadingBar::Install(engine);  // the loading screen as a terminal line
        // Toasts of the desktop bridges are shown as host notices on stdout.
        kestrel::DesktopDevice::SetNoticeSink([](const std::string& text) { std::cout << "kestrel: notice: " << text << std::endl; });
        if (!inputFile.empty()) input.Attach(engine);
        code = RunHostLoop(engine, HostLoopOptions{runFor, bFast});
        engine.Shutdown();
    }
    kestrel::net::IoService::Shutdown();  // no socket handler runs once the log is closed
    engine::Log::CloseFile();
    return code & 0xff;
}
