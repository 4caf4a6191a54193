#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kestrel::test {

// A real HTTP server on 127.0.0.1 and a port the OS picks, serving on its own thread. Register
// handlers on `server` before Start(). Handlers that stall should use Stall(), which returns
// early once the server is stopping, so tests never wait for a sleeping handler.
class LoopbackHttp {
public:
    // One request per connection by default: an idle kept-alive connection would hold one of
    // the server's few worker threads for seconds.
    LoopbackHttp() { server.set_keep_alive_max_count(1); }
    ~LoopbackHttp() { Stop(); }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    void Start() {
        m_port = server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets stalled handlers return; Stop() does this first too.
    void BeginStop() { m_bStopping = true; }
    void Stop() {
        m_bStopping = true;
        if (m_thread.joinable()) {
            server.stop();
            m_thread.join();
        }
    }
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int Port() const { return m_port; }

    // Sleeps up to the given wall time; false when the server began to stop meanwhile.
    bool Stall(double seconds) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (m_bStopping) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !m_bStopping;
    }
    bool IsStopping() const { return m_bStopping; }

    httplib::Server server;

private:
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_bStopping{false};
};

}  // namespace kestrel::test
