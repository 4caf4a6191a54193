#pragma once
// A game-server and light-protocol peer for the tests, written from the wire tables: a
// loopback TCP listener with blocking, time-limited reads, and independent encoders of both
// framings (the game-server header and byte substitution, the light 2-byte big-endian length).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "boot/DeploymentSettings.h"
#include "engine/Engine.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One accepted connection.
class PeerConn {
public:
    explicit PeerConn(int fd) : m_fd(fd) {}
    PeerConn(PeerConn&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    ~PeerConn() { Close(); }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    void Send(const Bytes& b) {
        size_t at = 0;
        while (at < b.size()) {
            ssize_t r = ::send(m_fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (r <= 0) throw std::runtime_error("peer: send failed");
            at += size_t(r);
        }
    }
    // Exactly n bytes, or fewer when the client closes or the time runs out.
    Bytes Recv(size_t n, double seconds = 10) {
        Bytes out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out.size() < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            uint8_t buf[65536];
            ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // True when the client closes its side within the time (a read gives end of stream);
    // false on data or when the time runs out.
    bool SeesClose(double seconds = 10) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(seconds * 1000)) <= 0) return false;
        uint8_t b;
        return ::recv(m_fd, &b, 1, 0) <= 0;
    }
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

class TestPeer {
public:
    TestPeer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0)
            throw std::runtime_error("peer: cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~TestPeer() { ::close(m_fd); }
    int Port() const { return m_port; }
    PeerConn Accept(double seconds = 10) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(seconds * 1000)) <= 0) throw std::runtime_error("peer: no connection came");
        int c = ::accept(m_fd, nullptr, nullptr);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return PeerConn(c);
    }
    // Closes the listener: connects to the port are refused from now on.
    void StopListening() {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    int m_port;
};

// --- The game-server wire: 8-byte header (kind, check, size LE, main LE, sub LE), then the
// payload; with the default cipher bytes 4 on go through the send map.
inline Bytes GamePacket(bool bJp1, uint16_t main, uint16_t sub, const Bytes& payload, int kind = -1) {
    const auto& map = DeploymentSettings::Get().sendByteMap;
    size_t size = 8 + payload.size();
    Bytes p;
    if (bJp1) p = B({0x39, 0x30});
    else p = B({kind < 0 ? 1 : kind, 1});
    p.push_back(uint8_t(size & 0xFF));
    p.push_back(uint8_t(size >> 8));
    p.push_back(uint8_t(main & 0xFF));
    p.push_back(uint8_t(main >> 8));
    p.push_back(uint8_t(sub & 0xFF));
    p.push_back(uint8_t(sub >> 8));
    p.insert(p.end(), payload.begin(), payload.end());
    if (!bJp1)
        for (size_t i = 4; i < p.size(); ++i) p[i] = map[p[i]];
    return p;
}

struct GameRead {
    uint8_t kind = 0, check = 0;
    uint16_t size = 0, main = 0, sub = 0;
    Bytes payload;
    bool bOk = false;
};
// Reads one packet the client sent, deciphering it with the receive map.
inline GameRead ReadGamePacket(PeerConn& c, bool bJp1, double seconds = 10) {
    GameRead r;
    Bytes h = c.Recv(8, seconds);
    if (h.size() < 8) return r;
    r.kind = h[0];
    r.check = h[1];
    r.size = uint16_t(h[2] | (h[3] << 8));
    Bytes rest = r.size > 8 ? c.Recv(r.size - 8, seconds) : Bytes{};
    Bytes all = Cat(h, rest);
    if (!bJp1) {
        const auto& map = DeploymentSettings::Get().recvByteMap;
        for (size_t i = 4; i < all.size(); ++i) all[i] = map[all[i]];
    }
    r.main = uint16_t(all[4] | (all[5] << 8));
    r.sub = uint16_t(all[6] | (all[7] << 8));
    r.payload.assign(all.begin() + 8, all.end());
    r.bOk = all.size() == r.size;
    return r;
}

// --- The light wire: 2-byte big-endian length counting itself, then the body.
inline Bytes LightFrame(const Bytes& body) {
    size_t L = body.size() + 2;
    return Cat(B({int(L >> 8), int(L & 0xFF)}), body);
}
inline Bytes ReadLightFrame(PeerConn& c, double seconds = 10) {
    Bytes h = c.Recv(2, seconds);
    if (h.size() < 2) return {};
    size_t L = (size_t(h[0]) << 8) | h[1];
    return L > 2 ? c.Recv(L - 2, seconds) : Bytes{};
}

// Runs engine frames until pred holds (real time: sockets are real), at most `seconds`.
inline bool PumpUntil(engine::Engine& e, const std::function<bool()>& pred, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        e.Tick(1.0 / 30);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace kestrel::test
