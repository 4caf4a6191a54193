#pragma once
#include <functional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace kestrel::net {

// The process-wide Asio I/O layer: one io_context, run by one I/O thread, shared by every
// connection of the shell (game-server sockets, the light client, the Pomelo client).
//
//  - The thread starts on first use (Context, Post, Work) and runs until Shutdown, idle or not.
//  - Completion handlers of every socket run on that one thread, one at a time: code that only
//    runs in handlers (and in work posted with Post) needs no lock against other handlers.
//  - Handlers never touch the scene, the scripts or the event bus; they hand results to the
//    main thread through locked queues that the main thread drains once per frame.
//  - Shutdown stops the loop and joins the thread; pending handlers are kept and run when the
//    layer is used again, so tests may start and stop engines (and this layer) any number of
//    times. The process calls it at exit by itself; the host calls it earlier, at the end of
//    its run, so that no handler runs while the process tears down.
//
// The io_context itself is never destroyed: sockets that outlive Shutdown (held by objects
// destroyed late in the process) stay valid to close and destroy.
class IoService {
public:
    using Executor = asio::io_context::executor_type;
    using WorkGuard = asio::executor_work_guard<Executor>;

    // The context, with its thread running. Sockets and timers are created on it.
    static asio::io_context& Context();
    static Executor GetExecutor() { return Context().get_executor(); }
    // Runs fn on the I/O thread (later, never inside this call).
    static void Post(std::function<void()> fn);
    // Keeps the loop counted as busy while it lives; the loop runs anyway until Shutdown, so
    // this serves code that wants to say "work is outstanding" (run_one-style test loops).
    static WorkGuard Work() { return asio::make_work_guard(Context()); }

    // True on the I/O thread (inside a handler or posted work).
    static bool IsIoThread();
    // Whether the thread runs now.
    static bool IsRunning();

    // Stops the loop and joins the thread. Must not be called from the I/O thread (logged and
    // ignored there). Safe to call when not running, and any number of times.
    static void Shutdown();
};

}  // namespace kestrel::net
