// kestrel: the desktop host. Runs the shell inside the engine runtime: headless by default, in a
// window with --window, and draws a screenshot with --screenshot.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "HostDisplay.h"
#include "HallWatch.h"
#include "HostLoop.h"
#include "InputScript.h"
#include "boot/StartScene.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SafeCall.h"
#include "engine/ScriptErrors.h"
#include "net/IoService.h"
#include "platform/DesktopDevice.h"
#include "platform/DesktopJava.h"
#include "ui/HeadlessDialogGuard.h"
#include "ui/TerminalLoadingBar.h"

namespace {
// Does no more than store the number in a lock-free atomic, which is allowed in a signal handler;
// the frame loop picks it up at the top of its next pass.
void OnStopSignal(int sig) { RequestHostStop(sig); }

// Seconds: a finite number, 0 or more.
CLI::Validator SecondsCheck() {
    // A CLI11 validator returns an empty string to accept the text and the error message to refuse
    // it; the other checks here work the same way.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use, so "5s" leaves end on the "s" and
            // is refused. It also reads "inf" and "nan", which the finite test keeps out.
            if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0) return "needs seconds, a number of 0 or more, not " + text;
            return {};
        },
        "SECONDS");
}

// Frames per second: an integer up to 1000; 0 or below means the default.
CLI::Validator FpsCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            // strtol sets errno only on overflow and does not clear it on success, so an old value
            // would make a good number look out of range.
            errno = 0;
            const long v = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || v > 1000) return "needs a whole number up to 1000, not " + text;
            return {};
        },
        "N");
}

// A picture size "WxH": whole numbers of pixels, 1 to 16384 each.
bool ParseSize(const std::string& text, int& width, int& height) {
    // Splits at the first "x": "1280x720" gives "1280" and "720", while "1280x720x2" leaves
    // "720x2", which fails on its second "x".
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    auto part = [](const std::string& s, int& out) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(s.c_str(), &end, 10);
        // strtol would skip leading spaces and take a sign, so the first character must be a
        // digit: "+5" is refused. The empty test comes before s[0] is looked at.
        if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])) || *end != '\0' || errno == ERANGE || v < 1 || v > 16384) return false;
        out = int(v);
        return true;
    };
    // width may already be written when the height turns out bad, so the outputs count only when
    // the result is true.
    return part(text.substr(0, x), width) && part(text.substr(x + 1), height);
}

CLI::Validator SizeCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int w, h;
            if (!ParseSize(text, w, h)) return "needs a size WxH in pixels (1 to 16384 each, e.g. 1280x720), not " + text;
            return {};
        },
        "WxH");
}

// Launch parameters are "-key value"; an unknown "--option" is a typing error, not a parameter.
void RefuseUnknownLongOptions(const CLI::App& app) {
    // Extras are allowed for the shell's sake, so CLI11 itself lets a misspelt "--scrennshot"
    // pass. This finds it among the leftover arguments; "-key" and a bare "--" stay.
    std::vector<std::string> unknown;
    for (const std::string& arg : app.remaining())
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) unknown.push_back(arg);
    // ExtrasError is a ParseError, so the handler around the parse in main reports it like any
    // other usage error.
    if (!unknown.empty()) throw CLI::ExtrasError(unknown);
}

// A data directory that exists but cannot take a new file (read-only, full) would fail the first
// update; say so before the run starts.
bool IsWritableFolder(const std::string& folder, std::string& why) {
    // The process id in the name keeps two hosts that share a folder apart, and O_EXCL makes the
    // open fail instead of touching a file that is already there. The probe is removed again at
    // once.
    const std::string probe = (std::filesystem::path(folder) / (".kestrel-write-test." + std::to_string(getpid()))).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Read straight after the failed open, before another call can change errno.
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

constexpr int STRICT_EXIT_CODE = 4;

// The run's script errors in one line (how many, and the first one without its traceback);
// with --strict, a run that had any and would have ended with 0 ends with STRICT_EXIT_CODE.
int ReportScriptErrors(int code, bool bStrict) {
    const size_t n = engine::ScriptErrors::Total();
    if (n == 0) {
        engine::Log::Info("kestrel: no script errors");
        return code;
    }
    std::string first = engine::ScriptErrors::First();
    // Without a line break find gives npos and the whole text is kept.
    first = first.substr(0, first.find('\n'));
    const std::string line = "kestrel: " + std::to_string(n) + (n == 1 ? " script error" : " script errors") +
                             "; the first: " + first;
    if (!bStrict) {
        engine::Log::Warning(line);
        return code;
    }
    engine::Log::Error(line + " (--strict: exit code " + std::to_string(STRICT_EXIT_CODE) + ")");
    // Only 0 is replaced, so a run stopped by Ctrl-C still ends with 130 and one that a script
    // quit with 7 still ends with 7.
    return code == 0 ? STRICT_EXIT_CODE : code;
}

}  // namespace

// Works in stages: parse the options, check whatever could make the run useless (package, data
// folder, log, screenshot folder, input file), fill the engine's configuration, then run the
// engine in a block of its own and clean up after it. The checks come before the engine exists, so
// they report on stderr and return 2 without any shutdown work.
int main(int argc, char** argv) {
    CLI::App app{"kestrel - the Kestrel shell, headless desktop host"};
    std::string package, data, platform = "android", logFile, inputFile;
    double runFor = 0;
    int fps = 30;
    bool bFast = false;
    std::string watchSource;
    auto* packageOpt = app.add_option("--package", package, "The installed package: a folder or a zip archive");
    // The two options exclude each other because a watched hall brings its own package, whose path
    // is put into package further down.
    auto* watchOpt = app.add_option("--watch", watchSource,
                                    "Run the hall of this source folder (as kestrel-pack publishes it) from a loopback "
                                    "server of the host's own; a change of a file under it restarts the hall")
                         ->excludes(packageOpt);
    app.add_option("--data", data, "The writable data directory (with --watch: a fresh one by default)");
    app.add_option("--platform", platform, "Platform profile: android (the default), ios, desktop or editor")
        ->check(CLI::IsMember({"android", "ios", "desktop", "editor"}));
    app.add_option("--run-for", runFor, "End after this many seconds of game time (0: until the shell quits)")
        ->check(SecondsCheck());
    app.add_option("--fps", fps, "Target frame rate (0 or below: 30)")->check(FpsCheck());
    app.add_flag("--fast", bFast, "Run frames back to back, the game clock advancing 1/fps per frame");
    app.add_option("--log-file", logFile, "Write every log message to this file");
    app.add_option("--input", inputFile, "Play the timed pointer events of this file (see the README)");
    double dialogTimeout = kestrel::HeadlessDialogGuard::DEFAULT_SECONDS;
    app.add_option("--dialog-timeout", dialogTimeout,
                   "Without a terminal, end with exit code 3 when a dialog stays unanswered this many seconds "
                   "(0: wait for ever)")
        ->check(SecondsCheck());
    std::string windowSize, screenSize, screenshot, screenshotAt = "0";
    // The size may be left out, so a bare --window leaves windowSize empty. Whether a window is
    // wanted is therefore read from the option's count and not from the string.
    auto* windowOpt = app.add_option("--window", windowSize,
                                     "Show the shell in a window, of WxH pixels (default: the screen size, 1280x720)")
                          ->expected(0, 1)
                          ->check(SizeCheck());
    app.add_option("--size", screenSize, "The screen size WxH the shell sees without a window (default 1280x720)")
        ->check(SizeCheck())
        ->excludes(windowOpt);
    auto* shotOpt = app.add_option("--screenshot", screenshot,
                                   "Write a PNG picture of what the window shows (without a window: drawn off-screen), "
                                   "then end the run");
    // Kept as text because it holds either form. The two validators are joined with "or": "2.5"
    // passes the first, "@UIRoot/Panel" the second.
    app.add_option("--at", screenshotAt,
                   "When the screenshot is taken: seconds of game time since the start (default 0: after the first "
                   "frame), or @PATH: once an active object exists at that path")
        ->check(SecondsCheck() | CLI::Validator(
                                     [](std::string& text) -> std::string {
                                         return text.size() > 1 && text[0] == '@' ? "" : "needs seconds or @PATH, not " + text;
                                     },
                                     "@PATH"))
        ->needs(shotOpt);
    std::vector<std::string> extras;
    // One value per use, with the values of repeated uses collected; without expected(1) a vector
    // option would also swallow the arguments after it, which may be launch parameters for the
    // shell.
    app.add_option("--extra", extras,
                   "A launch extra key=value of the android and ios profiles (the launch intent's string extra and the "
                   "launch URI's parameter the scripts read); may be given more than once")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                const size_t eq = text.find('=');
                // The key may not be empty but the value may: "a=" passes and "=b" does not.
                if (eq == std::string::npos || eq == 0) return "needs key=value, not " + text;
                return {};
            },
            "KEY=VALUE"))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    bool bStrict = false;
    app.add_flag("--strict", bStrict,
                 "End with exit code 4 when any script error was reported (a run that would otherwise end with 0)");
    app.footer(R"(Launch parameters: the android and ios profiles (android is the default) read them from
--extra KEY=VALUE; the desktop and editor profiles from arguments KEY=<Base64 of the value>.
Other arguments pass to the shell unread.

Exit codes: 0 the shell quit or --run-for ran out; 2 no usable package, data directory, log
file or input file, or a boot that cannot go on (the last log line says why); 3 a dialog left
unanswered without a terminal (--dialog-timeout); 4 --strict and a script error; 128+N signal N;
otherwise the code a script quit with. See the README and docs/first-hall.md.)");
    // Makes CLI11 collect arguments it does not know instead of failing on them;
    // RefuseUnknownLongOptions then takes the "--" ones back out.
    app.allow_extras();  // launch parameters for the shell pass through
    try {
        app.parse(argc, argv);
        RefuseUnknownLongOptions(app);
    } catch (const CLI::ParseError& e) {
        // A request for --help arrives here as well; exit prints the fitting text and returns the
        // code that goes with it.
        return app.exit(e);
    }

    if (package.empty() && watchSource.empty()) {
        std::cerr << "kestrel: --package PATH is required (or --watch HALL_SOURCE); see kestrel --help\n";
        return 2;
    }
    // Under --watch the data directory may be missing here, as it gets a default once the work
    // folder exists.
    if (data.empty() && watchSource.empty()) {
        std::cerr << "kestrel: --data DIR is required; see kestrel --help\n";
        return 2;
    }
    (void)watchOpt;

    // Ctrl-C and a polite kill end the run like a quit: the shell hears OnApplicationQuit and
    // the log file is complete.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    // Declared outside the engine's block because the engine's frame pump points at it. Its
    // destructor stops the server when main returns, also on the early returns below.
    HallWatch watch;
    if (!watchSource.empty()) {
        std::string error;
        if (!watch.Prepare(watchSource, error)) {
            std::cerr << "kestrel: " << error << "\n";
            return 2;
        }
        package = watch.Package().string();
        // Package() is the "package" folder inside the fresh work folder, so its parent is the
        // work folder and the data lands beside it.
        if (data.empty()) data = (watch.Package().parent_path() / "data").string();
    }

    std::error_code ec;
    if (!std::filesystem::exists(package, ec)) {
        std::cerr << "kestrel: package not found: " << package << "\n";
        return 2;
    }
    // A folder that already exists is not an error here; whether it takes new files is tested
    // separately below.
    std::filesystem::create_directories(data, ec);
    if (ec) {
        std::cerr << "kestrel: cannot create the data directory " << data << ": " << ec.message() << "\n";
        return 2;
    }
    if (std::string why; !IsWritableFolder(data, why)) {
        std::cerr << "kestrel: cannot write the data directory " << data << ": " << why << "\n";
        return 2;
    }
    // Opened ahead of the engine, so the messages of the boot are in the file too.
    if (!logFile.empty() && !engine::Log::OpenFile(logFile)) {
        std::cerr << "kestrel: cannot write the log file " << logFile << "\n";
        return 2;
    }

    if (!screenshot.empty()) {
        // The picture is written beside its final name first: the folder must take new files.
        const std::filesystem::path folder = std::filesystem::absolute(screenshot).parent_path();
        // The path is made absolute first because a bare "shot.png" has no parent path to test.
        if (std::string why; !IsWritableFolder(folder.string(), why)) {
            std::cerr << "kestrel: cannot write the screenshot " << screenshot << ": " << why << "\n";
            return 2;
        }
    }

    // Loaded before the engine starts, so a bad line ends the run with 2 before a frame has run.
    // It lives outside the engine's block and is thus still there when the shutdown hook reports
    // events not played.
    InputScript input;
    if (!inputFile.empty()) {
        std::string error;
        if (!input.Load(inputFile, error)) {
            std::cerr << "kestrel: " << error << "\n";
            return 2;
        }
    }

    std::map<std::string, std::string> launchExtras;
    // Splits at the first "=", so "a=b=c" gives the key "a" and the value "b=c". When a key is
    // given twice the later value wins.
    for (const std::string& e : extras) launchExtras[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    // Only a notice: the run goes on, and the extras are handed over all the same.
    if (!launchExtras.empty() && platform != "android" && platform != "ios")
        std::cerr << "kestrel: --extra is read by the android and ios profiles only; the " << platform
                  << " profile reads launch parameters as key=<Base64> arguments\n";
    kestrel::DesktopJava::SetLaunchExtras(std::move(launchExtras));

    engine::EngineConfig cfg;
    engine::ParsePlatform(platform, cfg.platform);
    // Makes the path independent of the current directory and removes "." and ".." steps:
    // "/a/./b/" becomes "/a/b/". The next line takes off the closing slash but leaves a lone "/"
    // as it is.
    cfg.packagePath = std::filesystem::absolute(package).lexically_normal().string();
    if (cfg.packagePath.size() > 1 && cfg.packagePath.back() == '/') cfg.packagePath.pop_back();
    cfg.persistentDataPath = std::filesystem::absolute(data).lexically_normal().string();
    if (cfg.persistentDataPath.size() > 1 && cfg.persistentDataPath.back() == '/') cfg.persistentDataPath.pop_back();
    cfg.targetFrameRate = fps;
    // The result can be ignored since SizeCheck has passed the text already. --size and --window
    // exclude each other, so at most one of these two lines applies; with neither size the
    // configuration keeps its own.
    if (!windowSize.empty()) ParseSize(windowSize, cfg.screenWidth, cfg.screenHeight);
    if (!screenSize.empty()) ParseSize(screenSize, cfg.screenWidth, cfg.screenHeight);
    // The whole command line goes in, with the program's name and the host's own options.
    for (int i = 0; i < argc; ++i) cfg.commandLineArgs.emplace_back(argv[i]);

    // Declared outside the block so that it outlives the engine. The block's end destroys the
    // display and the engine before the network service is shut down and the log is closed.
    int code;
    {
        engine::Engine engine(cfg);
        // A failing start scene is logged like any failing step; the host keeps running.
        engine::SafeCall([&] { kestrel::BuildStartScene(engine); }, [] { return std::string("BuildStartScene"); });
        kestrel::TerminalLoadingBar::Install(engine);  // the loading screen as a terminal line
        // Toasts of the desktop bridges are shown as host notices on stdout.
        kestrel::DesktopDevice::SetNoticeSink([](const std::string& text) { std::cout << "kestrel: notice: " << text << std::endl; });
        if (!watchSource.empty()) watch.Attach(engine);
        if (!inputFile.empty()) input.Attach(engine);
        // Nobody can press a dialog's buttons without a terminal: such a run must still end.
        if (!isatty(STDIN_FILENO)) kestrel::HeadlessDialogGuard::Install(engine, dialogTimeout);
        // Declared after the engine and so destroyed before it, which lets its destructor still
        // remove its frame pump from a living engine.
        HostDisplay display;
        HostDisplay::Options shown;
        shown.bWindow = windowOpt->count() > 0;
        shown.screenshotFile = screenshot;
        // The validator has passed the text already, so anything without a leading "@" is a plain
        // number of seconds.
        if (screenshotAt[0] == '@') shown.screenshotAtPath = screenshotAt.substr(1);
        else shown.screenshotAt = std::strtod(screenshotAt.c_str(), nullptr);
        if (std::string error; !display.Open(engine, shown, error)) {
            engine::Log::Error("kestrel: " + error);
            code = 2;  // nothing ran: the display asked for is not there
        } else {
            // The values follow the order of the struct's fields: run time, fast flag, callback.
            // The callback captures display and engine by reference, and both outlive the loop.
            code = RunHostLoop(engine, HostLoopOptions{runFor, bFast, [&] { display.AfterFrame(engine); }});
        }
        // Catches a run that ended too soon, such as --run-for 5 with --at 10. Code 2 is left out
        // because a display that did not open has logged its own error above.
        if (code != 2 && display.IsScreenshotPending()) {
            char at[64];
            std::snprintf(at, sizeof at, "%.3f s", engine.GetClock().GetUnscaledTime());
            const std::string when = shown.screenshotAtPath.empty() ? screenshotAt + " s" : "@" + shown.screenshotAtPath;
            engine::Log::Error(std::string("kestrel: the run ended at ") + at + ", before the screenshot at " + when +
                               ": no picture was written");
            // A code other than 0 already tells of a problem and is kept.
            if (code == 0) code = 1;  // the picture asked for is missing: never a success
        }
        // Why the shell could not go on, in one line after its own log lines.
        if (!engine::Application::GetQuitReason().empty()) engine::Log::Error("kestrel: " + engine::Application::GetQuitReason());
        // Shut down before the count is taken, so script errors raised while the shell is closing
        // are reported and count for --strict.
        engine.Shutdown();
        code = ReportScriptErrors(code, bStrict);
    }
    kestrel::net::IoService::Shutdown();  // no socket handler runs once the log is closed
    engine::Log::CloseFile();
    // An exit status holds eight bits: a quit with -1 leaves as 255, and a stop by SIGTERM, 128 +
    // 15, as 143.
    return code & 0xff;
}
