#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {

// A browser process driven through its DevTools pipe: the browser reads commands on its
// descriptor 3 and writes replies and events on its descriptor 4, each message a JSON text
// ended by a NUL byte. No socket is opened on either side.
//
// Two threads of its own do the I/O, so neither a slow nor a dead browser can hold up the
// caller: a writer sends what Send queued, a reader hands every message it receives to the
// message handler (on the reader thread) and, once the browser's end closes, calls the closed
// handler once with a description of how the process ended.
class DevToolsPipe {
public:
    using MessageHandler = std::function<void(std::string message)>;
    // bStopped: the end came from Stop, not from the browser.
    using ClosedHandler = std::function<void(std::string why, bool bStopped)>;

    DevToolsPipe() = default;
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Starts `executable` with `args`; its standard output and error go to `logPath`. The
    // handlers must be set before. False, with the reason in `error`, when it cannot start.
    bool Start(const std::string& executable, const std::vector<std::string>& args, const std::string& logPath,
               MessageHandler onMessage, ClosedHandler onClosed, std::string& error);
    // Queues one message (without its NUL); from any thread. Dropped once the pipe is closed.
    void Send(std::string message);
    // Closes the browser's command pipe, gives the process `graceSeconds` to end, kills it (and
    // every process it started) after that, and joins the threads. Idempotent.
    void Stop(double graceSeconds);

    pid_t Pid() const { return m_pid; }

private:
    void WriterLoop();
    void ReaderLoop();
    std::string Reap();

    pid_t m_pid = -1;
    int m_toBrowser = -1;    // our end of the browser's descriptor 3
    int m_fromBrowser = -1;  // our end of the browser's descriptor 4
    MessageHandler m_onMessage;
    ClosedHandler m_onClosed;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_outbox;
    bool m_bClosing = false;
    bool m_bReaped = false;
    std::string m_exitText;
    int m_exitStatus = 0;   // the reader's alone
    bool m_bExited = false;

    std::thread m_writer;
    std::thread m_reader;
};

}  // namespace kestrel
