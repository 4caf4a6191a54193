/*
 * Runs the peers that a Pomelo client is tested against, on loopback ports. PomeloServer starts a
 * Node process and learns its port from the process's output. TcpRelay and FakePomeloServer listen
 * on a port the system picks and serve a single connection on a thread of their own; what they
 * record is shared with the test under a mutex. Their threads wake regularly to look at m_bStop,
 * which lets the destructors join them before closing the listening socket.
 */
#include "net/PomeloTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "net/PomeloPackage.h"

namespace kestrel::test {

namespace fs = std::filesystem;

// The predicate is tried before the clock is read, so it runs at least once even with a limit of
// 0, and a condition that came true during the last sleep still counts.
bool WaitReal(const std::function<bool()>& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

int ListenLoopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system choose a free port, which getsockname reads back below. Once listen
    // has succeeded a client can connect even before accept is called, so the port may be used as
    // soon as the owner's constructor returns.
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection, waking every 20 ms to see whether to give up.
int AcceptOne(int listenFd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{listenFd, POLLIN, 0};
        // The short poll bounds how long a destructor waits in join when no client ever connects.
        if (::poll(&p, 1, 20) > 0) return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE would end the whole test
        // binary.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The node executable found through PATH (the process runner takes a path, not a name).
std::string NodePath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path p = fs::path(dir) / "node";
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "/usr/bin/node";
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// --- PomeloServer ----------------------------------------------------------------------------

PomeloServer::PomeloServer(Options o) {
    static std::atomic<int> counter{0};
    // The process id separates test binaries running at the same time, the counter separates
    // servers within one of them.
    m_log = (fs::temp_directory_path() / ("pomelo-server-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(counter++) + ".log")).string();
    const std::string src = KESTREL_SOURCE_DIR;
    std::vector<std::string> argv = {NodePath(), src + "/tests/pomelo_server/serve.js", "--heartbeat", std::to_string(o.heartbeat),
                                     "--log", m_log, "--lifetime", "600"};
    if (o.bDict) argv.push_back("--dict");
    m_proc = std::make_unique<BackgroundProcess>(argv);
    for (;;) {
        std::string line = m_proc->ReadLine(30);
        // A line such as "ready 3050" ends the start-up and gives port 3050. Other lines are
        // collected for the error text, and an empty line ends the wait as a failed start.
        if (line.rfind("ready ", 0) == 0) {
            m_port = std::stoi(line.substr(6));
            return;
        }
        if (line.empty()) break;
        m_error += line + "\n";
    }
    m_error = "the Pomelo test server did not start (scripts/bootstrap installs Node and pomelo):\n" + m_error +
              ReadText(m_log);
    m_proc.reset();
}

PomeloServer::~PomeloServer() {
    Stop();
    // The process is stopped first because it writes this log. The error_code overload keeps a
    // failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove(m_log, ec);
}

void PomeloServer::Stop() {
    if (m_proc) m_proc->Stop();
    m_proc.reset();
}

PomeloServer& PomeloServer::Shared(bool bDict) {
    static std::mutex mutex;
    static std::map<bool, std::unique_ptr<PomeloServer>> servers;
    // The lock is held while the server starts, so a second caller waits for it instead of
    // starting another. A server that failed to start is kept as well, so later callers get the
    // same Error() without a new attempt.
    std::lock_guard<std::mutex> lock(mutex);
    auto& s = servers[bDict];
    if (!s) s = std::make_unique<PomeloServer>(Options{bDict, 3});
    return *s;
}

// --- TcpRelay --------------------------------------------------------------------------------

TcpRelay::TcpRelay(int upstreamPort) : m_upstreamPort(upstreamPort) {
    m_listen = ListenLoopback(&m_port);
    m_thread = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    // The order matters: Run may still be polling m_listen, so the descriptor is closed after the
    // thread has ended.
    m_bStop = true;
    m_thread.join();
    ::close(m_listen);
}

std::vector<uint8_t> TcpRelay::ClientBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromClient;
}

std::vector<uint8_t> TcpRelay::ServerBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromServer;
}

void TcpRelay::Run() {
    int client = AcceptOne(m_listen, m_bStop);
    if (client < 0) return;
    int server = ConnectLoopback(m_upstreamPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    uint8_t buf[65536];
    while (!m_bStop) {
        // Nothing is read while silent, so bytes wait in the socket buffers and move on once
        // forwarding resumes. A close by either side also goes unnoticed until then.
        if (m_bSilent) {  // hold both ends open, move nothing
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        bool bEnd = false;
        for (int i = 0; i < 2 && !bEnd; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                bEnd = true;
                break;
            }
            {
                // Bytes are recorded before they are forwarded, so whatever a side has received is
                // already in the log. The lock is released before WriteAll, which can block.
                std::lock_guard<std::mutex> lock(m_mutex);
                auto& log = i == 0 ? m_fromClient : m_fromServer;
                log.insert(log.end(), buf, buf + n);
            }
            if (!WriteAll(i == 0 ? server : client, buf, size_t(n))) bEnd = true;
        }
        if (bEnd) break;
    }
    ::close(client);
    ::close(server);
    // Set after both closes. The early returns above, with no client or no upstream, leave it
    // false.
    m_bEnded = true;
}

// --- FakePomeloServer ------------------------------------------------------------------------

FakePomeloServer::FakePomeloServer(std::string reply, std::vector<uint8_t> after)
    : m_reply(std::move(reply)), m_after(std::move(after)) {
    m_listen = ListenLoopback(&m_port);
    m_thread = std::thread([this] { Run(); });
}

FakePomeloServer::~FakePomeloServer() {
    m_bStop = true;
    m_thread.join();
    ::close(m_listen);
}

std::string FakePomeloServer::Handshake() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshake;
}

void FakePomeloServer::Run() {
    int fd = AcceptOne(m_listen, m_bStop);
    if (fd < 0) return;
    PomeloPackageReader reader;
    bool bAnswered = false;
    uint8_t buf[4096];
    while (!m_bStop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.Feed(std::span<const uint8_t>(buf, size_t(n)), [&](PomeloPackageType t, std::span<const uint8_t> body) {
            // Later packages, a second handshake included, are read and dropped; returning true
            // keeps the reader going.
            if (t != PomeloPackageType::eHandshake || bAnswered) return true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_handshake.assign(body.begin(), body.end());
            }
            bAnswered = true;
            std::vector<uint8_t> out;
            // An empty reply leaves out the handshake package, but m_after is still sent. Both go
            // into one buffer, and m_after is not encoded, so a test can place malformed packages
            // right behind a good handshake.
            if (!m_reply.empty())
                PomeloPackage::Encode(PomeloPackageType::eHandshake,
                                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_reply.data()), m_reply.size()), out);
            out.insert(out.end(), m_after.begin(), m_after.end());
            WriteAll(fd, out.data(), out.size());
            return true;
        });
    }
    ::close(fd);
}

// Feed's result is not looked at: packages ahead of a bad header are still returned, and an
// incomplete one at the end is left out.
std::vector<std::pair<int, std::vector<uint8_t>>> SplitPackages(const std::vector<uint8_t>& stream) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    PomeloPackageReader r;
    r.Feed(stream, [&](PomeloPackageType t, std::span<const uint8_t> body) {
        out.emplace_back(int(t), std::vector<uint8_t>(body.begin(), body.end()));
        return true;
    });
    return out;
}

}  // namespace kestrel::test
