/*
 * Keeps a published copy of a source folder in step with that folder by running kestrel-pack as a
 * child process, and serves the copy on a loopback port. Prepare has to succeed first: it picks
 * the port, publishes, starts the server, writes the package files and takes the baseline scan.
 * Attach then adds a frame pump that runs Check at intervals. Check compares a new Scan with
 * m_seen and, on a difference, goes through Publish before it asks for the restart. The children
 * write to log files in the work folder, and the last line of such a log ends up in the error
 * text.
 */
#include "HallWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "scripting/Util.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// kestrel-pack beside this host in its build tree, else the one on PATH.
fs::path FindPackTool() {
    // For a host at /b/kestrel/kestrel the first candidate is /b/pack/kestrel-pack and the second
    // /b/kestrel/kestrel-pack. The bare name returned at the end has no slash, so posix_spawnp
    // looks it up on PATH.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path built = self.parent_path().parent_path() / "pack" / "kestrel-pack";
        if (fs::is_regular_file(built, ec)) return built;
        const fs::path beside = self.parent_path() / "kestrel-pack";
        if (fs::is_regular_file(beside, ec)) return beside;
    }
    return "kestrel-pack";
}

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind let the kernel pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tests for a listener by connecting and hanging up at once, without sending a request.
bool Answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Starts argv with its output into the file given; the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stdout is opened on the file first, then stderr is made a copy of it, so
    // both share one file offset and do not overwrite each other. O_TRUNC starts the log afresh,
    // so LastLine cannot pick up a line of an earlier run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The pointers refer into args, which outlives the spawn call; the closing nullptr marks the
    // end of the list, as exec requires.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blank lines are passed over, so a log ending in "error: x" and an empty line gives "error: x". A
// file that is missing or empty gives an empty string.
std::string LastLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

HallWatch::~HallWatch() {
    // The guard matters because m_server is -1 until a server has started, and kill(-1) would
    // signal every process this user may signal. The waitpid reaps the child, so no zombie is
    // left.
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        ::waitpid(m_server, nullptr, 0);
    }
}

bool HallWatch::Prepare(const fs::path& source, std::string& error) {
    std::error_code ec;
    m_source = fs::absolute(source, ec).lexically_normal();
    if (!fs::is_directory(m_source, ec)) {
        error = "--watch needs a hall's source folder: " + source.string() + " is not a folder";
        return false;
    }
    std::string app = m_source.filename().string();
    // publish.json is optional: without it, or without a string "app" in it, the app keeps the
    // folder's name, "demo" for /halls/demo. A file that is there but does not parse stops the
    // start.
    if (fs::is_regular_file(m_source / "publish.json", ec)) {
        try {
            std::ifstream in(m_source / "publish.json");
            auto j = nlohmann::json::parse(in);
            if (j.contains("app") && j["app"].is_string()) app = j["app"].get<std::string>();
        } catch (const std::exception& e) {
            error = (m_source / "publish.json").string() + " is not valid JSON: " + e.what();
            return false;
        }
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestrel-watch.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        error = "cannot make a work folder in /tmp";
        return false;
    }
    m_work = tmpl;
    m_www = m_work / "www";
    m_package = m_work / "package";
    m_pack = FindPackTool();
    const int port = FreeLoopbackPort();
    m_base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The port is chosen before this call because Publish passes m_base on to kestrel-pack, and
    // the server starts after it because it serves the folder that Publish fills.
    if (!Publish(error)) return false;

    m_server = Spawn({m_pack.string(), "serve", m_www.string(), "--port", std::to_string(port)}, m_work / "server.log");
    // Waits up to 100 times 50 ms, about 5 seconds, for the server to accept connections. A server
    // that did not start leaves m_server at -1 and skips the wait.
    for (int i = 0; i < 100 && m_server > 0 && !Answers(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (m_server <= 0 || !Answers(port)) {
        error = "cannot serve the published hall on " + m_base + ": " + LastLine(m_work / "server.log");
        return false;
    }
    // The package: the routes lead to the server above; the internet probe stays on it too.
    WriteText(m_package / "Resources/config.json",
              nlohmann::json{{"url", m_base}, {"ver", 1}, {"PlatName", app}, {"delay", 0}, {"PingWaitTime", 1}}.dump());
    WriteText(m_package / "Resources/urls.txt", m_base + "\n");
    WriteText(m_package / "Resources/deployment.json", nlohmann::json{{"internetProbeUrl", m_base}}.dump());
    // The baseline for Check; with an empty m_seen the first check would take the files for new
    // ones and restart the hall at once.
    m_seen = Scan();
    m_app = app;
    return true;
}

bool HallWatch::Publish(std::string& error) {
    const fs::path log = m_work / "publish.log";
    pid_t pid = Spawn({m_pack.string(), "publish", m_source.string(), "-o", m_www.string(), "--server", m_base, "--force"}, log);
    int status = 0;
    // The tests run left to right: waitpid is reached only with a real pid, and status is read
    // only once waitpid has filled it. A child ended by a signal counts as failed. The wait
    // blocks, so a publish started from Check holds up the frame until it is done.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "kestrel-pack publish " + m_source.string() + " failed" + (pid <= 0 ? " to start (" + m_pack.string() + ")" : "") +
                ": " + LastLine(log) + " (" + log.string() + ")";
        return false;
    }
    return true;
}

HallWatch::Snapshot HallWatch::Scan() const {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_source, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Editors' own files (swap files, backups) are not the hall's.
        if (!name.empty() && (name[0] == '.' || name.back() == '~' || name.ends_with(".swp"))) {
            // Skipping the folder's own entry is not enough: without this the walk would still go
            // into .git and record .git/config, whose own name has no leading dot.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const auto size = it->file_size(ec);
        const auto mtime = it->last_write_time(ec).time_since_epoch().count();
        // Keys are relative to the source with forward slashes, such as "ui/main.lua", and are
        // what the log names as changed.
        out[fs::relative(it->path(), m_source, ec).generic_string()] = {size, static_cast<long long>(mtime)};
    }
    return out;
}

void HallWatch::Check() {
    Snapshot now = Scan();
    // Comparing the maps covers added and removed files as well as a new size or time. The search
    // below only finds a name for the log, and stops at the first file in path order.
    if (now == m_seen) return;
    std::string changed;
    for (const auto& [file, stamp] : now) {
        auto it = m_seen.find(file);
        if (it == m_seen.end() || it->second != stamp) {
            changed = file;
            break;
        }
    }
    if (changed.empty())
        for (const auto& [file, stamp] : m_seen)
            if (!now.count(file)) {
                changed = file + " (removed)";
                break;
            }
    // Stored before publishing, so a publish that fails is not tried again at each check but waits
    // for the next change in the folder.
    m_seen = std::move(now);
    engine::Log::Info("watch: " + changed + " changed: publishing and restarting the hall");
    std::string error;
    if (!Publish(error)) {
        engine::Log::Error("watch: " + error + "; the hall runs on as it was");
        return;
    }
    kestrel::Util::Restart();
}

void HallWatch::Attach(engine::Engine& engine) {
    engine::Log::Info("watch: running " + m_source.string() + " (app \"" + m_app + "\") from " + m_base + ", published into " +
                      m_www.string() + "; a change under it restarts the hall");
    // The pump holds a bare this, so the watch must outlive the engine's frames; main declares it
    // ahead of the engine for that.
    engine.AddFramePump([this] {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextCheck) return;
        m_nextCheck = now + std::chrono::milliseconds(500);
        Check();
    });
}
