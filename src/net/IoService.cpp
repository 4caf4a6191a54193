#include "net/IoService.h"

#include <asio/post.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Log.h"

namespace kestrel::net {

namespace {

struct State {
    // Never destroyed (see the header): sockets may be destroyed after static destruction began.
    asio::io_context* ctx = new asio::io_context(1);
    std::mutex lifecycle;  // start and shutdown
    std::atomic<bool> bRunning{false};
    std::optional<IoService::WorkGuard> idleGuard;  // keeps run() from returning while idle
    std::thread thread;
};

State& S() {
    static State* s = new State;
    return *s;
}

thread_local bool t_bIoThread = false;

void RunLoop(asio::io_context* ctx) {
    t_bIoThread = true;
    for (;;) {
        try {
            ctx->run();
            return;  // stopped
        } catch (const std::exception& e) {
            // A handler that throws must not end the I/O of every other connection.
            engine::Log::Error(std::string("I/O thread: a completion handler failed: ") + e.what());
        } catch (...) {
            engine::Log::Error("I/O thread: a completion handler failed");
        }
    }
}

void Start() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lifecycle);
    if (s.bRunning.load(std::memory_order_relaxed)) return;
    s.ctx->restart();
    s.idleGuard.emplace(asio::make_work_guard(*s.ctx));
    s.thread = std::thread(RunLoop, s.ctx);
    s.bRunning.store(true, std::memory_order_release);
}

// Stops the thread when the process ends without an explicit Shutdown.
struct ExitStop {
    ~ExitStop() { IoService::Shutdown(); }
} g_exitStop;

}  // namespace

asio::io_context& IoService::Context() {
    State& s = S();
    if (!s.bRunning.load(std::memory_order_acquire)) Start();
    return *s.ctx;
}

void IoService::Post(std::function<void()> fn) { asio::post(Context(), std::move(fn)); }

bool IoService::IsIoThread() { return t_bIoThread; }

bool IoService::IsRunning() { return S().bRunning.load(std::memory_order_acquire); }

void IoService::Shutdown() {
    if (t_bIoThread) {
        engine::Log::Warning("I/O thread: Shutdown called from the I/O thread itself; ignored");
        return;
    }
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lifecycle);
    if (!s.bRunning.load(std::memory_order_relaxed)) return;
    // bRunning stays set while joining: a handler that asks for the context meanwhile gets it
    // without trying to start the loop again.
    s.idleGuard.reset();
    s.ctx->stop();
    s.thread.join();
    s.bRunning.store(false, std::memory_order_release);
}

}  // namespace kestrel::net
