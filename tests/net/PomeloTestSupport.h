#pragma once
// Peers for the Pomelo client's tests: the real Pomelo server (tests/pomelo_server, run by
// Node), a recording relay that can also go silent, and a scripted fake server for what a real
// one never sends.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessRunner.h"

namespace kestrel::test {

// Waits in real time until pred holds; false after the limit.
bool WaitReal(const std::function<bool()>& pred, double seconds);

// The real Pomelo 2.2.7 server (a master and one hybrid connector) on a free loopback port.
class PomeloServer {
public:
    struct Options {
        bool bDict = false;       // offer a route dictionary
        double heartbeat = 3;     // seconds, announced in the handshake
    };
    explicit PomeloServer(Options o);
    ~PomeloServer();
    int Port() const { return m_port; }
    // Empty when the server runs; otherwise why it could not start (with its log).
    const std::string& Error() const { return m_error; }
    void Stop();

    // One server per variant for the whole test binary (started on first use).
    static PomeloServer& Shared(bool bDict);

private:
    std::unique_ptr<BackgroundProcess> m_proc;
    std::string m_log;
    std::string m_error;
    int m_port = 0;
};

// A loopback TCP relay in front of one upstream port: records what each side sent, and can
// stop forwarding (the network goes silent while both connections stay open).
class TcpRelay {
public:
    explicit TcpRelay(int upstreamPort);
    ~TcpRelay();
    int Port() const { return m_port; }
    void SetSilent(bool bSilent) { m_bSilent = bSilent; }
    std::vector<uint8_t> ClientBytes() const;
    std::vector<uint8_t> ServerBytes() const;
    // One side closed its connection and the relay closed both.
    bool Ended() const { return m_bEnded; }

private:
    void Run();
    int m_listen = -1;
    int m_port = 0;
    int m_upstreamPort;
    std::atomic<bool> m_bSilent{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_fromClient, m_fromServer;
    std::thread m_thread;
};

// A scripted server: accepts one connection, reads the client's handshake, answers with
// `reply` (a handshake package body; "" sends nothing) and then writes `after` as raw bytes.
// It keeps the connection open, reading and dropping what arrives, until destroyed.
class FakePomeloServer {
public:
    FakePomeloServer(std::string reply, std::vector<uint8_t> after);
    ~FakePomeloServer();
    int Port() const { return m_port; }
    std::string Handshake() const;  // the client's handshake body, once it arrived

private:
    void Run();
    int m_listen = -1;
    int m_port = 0;
    std::string m_reply;
    std::vector<uint8_t> m_after;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::string m_handshake;
    std::thread m_thread;
};

// The packages of a recorded byte stream: (type, body).
std::vector<std::pair<int, std::vector<uint8_t>>> SplitPackages(const std::vector<uint8_t>& stream);

}  // namespace kestrel::test
