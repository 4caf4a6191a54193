/*
 * Runs a child process and exchanges NUL-ended messages with it over two pipes. Start wires the
 * pipe ends to the child's descriptors 3 and 4 and starts a writer and a reader thread. Send only
 * queues; the writer empties the queue, and the reader cuts the incoming bytes into messages, then
 * collects the exit status and reports the end. Closing, queue and reaped state sit under one
 * mutex, with one condition variable that wakes both the writer and Stop.
 */
#include "webview/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kestrel {

namespace {

// A descriptor moved above the ones the child is given (3 and 4), close-on-exec.
int MoveHigh(int fd) {
    // From 10 up, no pipe end can sit on 3 or 4, where the child's dup2 calls could overwrite one
    // that is still needed.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

DevToolsPipe::~DevToolsPipe() { Stop(0.5); }

bool DevToolsPipe::Start(const std::string& executable, const std::vector<std::string>& args, const std::string& logPath,
                         MessageHandler onMessage, ClosedHandler onClosed, std::string& error) {
    int commands[2], replies[2];  // [0] read end, [1] write end
    if (pipe2(commands, O_CLOEXEC) != 0) {
        error = Errno("pipe");
        return false;
    }
    if (pipe2(replies, O_CLOEXEC) != 0) {
        // The text is made before the close calls, which could change errno.
        error = Errno("pipe");
        close(commands[0]);
        close(commands[1]);
        return false;
    }
    for (int* fd : {&commands[0], &commands[1], &replies[0], &replies[1]}) *fd = MoveHigh(*fd);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A descriptor made by dup2 does not inherit close-on-exec, so 3 and 4 survive into the
    // browser while the high originals close.
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);

    // Its own process group (Stop ends the renderers with it), default signal handling.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals pass through exec, so the child gets an empty mask and default
    // handling whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child the leader of a group numbered like its pid, which is what
    // kill(-m_pid) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const bool bSearch = executable.find('/') == std::string::npos;
    const int rc = bSearch ? posix_spawnp(&m_pid, executable.c_str(), &actions, &attr, argv.data(), environ)
                           : posix_spawn(&m_pid, executable.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends must be closed here: while this process held the write end of the replies,
    // the reader would never see the end of the pipe.
    close(commands[0]);
    close(replies[1]);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        error = "cannot start " + executable + ": " + std::strerror(rc);
        close(commands[1]);
        close(replies[0]);
        m_pid = -1;
        return false;
    }
    // Everything the loops read is set before the threads start, as they use the descriptors and
    // handlers without the lock.
    m_toBrowser = commands[1];
    m_fromBrowser = replies[0];
    m_onMessage = std::move(onMessage);
    m_onClosed = std::move(onClosed);
    m_writer = std::thread([this] { WriterLoop(); });
    m_reader = std::thread([this] { ReaderLoop(); });
    return true;
}

void DevToolsPipe::Send(std::string message) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After closing has begun the message is dropped silently.
        if (m_bClosing || m_toBrowser < 0) return;
        message.push_back('\0');
        m_outbox.push_back(std::move(message));
    }
    m_cv.notify_all();
}

void DevToolsPipe::WriterLoop() {
    // A browser that has gone makes write() fail with EPIPE instead of raising SIGPIPE, which
    // would end the whole process: the signal is blocked here and taken back after a failure.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    bool bBroken = false;
    for (;;) {
        std::string message;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_bClosing || !m_outbox.empty(); });
            // Closing alone does not end the loop: messages still queued are written first, so a
            // last command sent just before Stop goes out.
            if (m_outbox.empty() || bBroken) break;
            message = std::move(m_outbox.front());
            m_outbox.pop_front();
        }
        size_t done = 0;
        // A pipe may take only part of a message, so writing goes on from where it stopped. The
        // lock is not held, so Send does not wait for a slow browser.
        while (done < message.size()) {
            ssize_t n = write(m_toBrowser, message.data() + done, message.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                bBroken = true;
                timespec zero{0, 0};
                sigtimedwait(&pipeSet, nullptr, &zero);
                break;
            }
            done += size_t(n);
        }
        if (bBroken) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outbox.clear();
        }
    }
    // Closing the command pipe is the browser's sign to quit.
    close(m_toBrowser);
}

void DevToolsPipe::ReaderLoop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        // The browser's helpers may hold its end of the pipe open after it died: its exit is
        // watched as well as the pipe.
        pollfd pfd{m_fromBrowser, POLLIN, 0};
        int ready = poll(&pfd, 1, 250);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            int status = 0;
            // A collected status must be remembered, because a second waitpid for the same process
            // would fail.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exitStatus = status;
                m_bExited = true;
                break;
            }
            continue;
        }
        ssize_t n = read(m_fromBrowser, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Only new bytes are searched for the NUL. With {"id" (5 bytes) left over and :1} plus a
        // NUL plus {"m arriving, the search starts at 5 and finds the NUL at 8; bytes 0 to 7 are
        // the message, and the 3 bytes from 9 on stay for the next read.
        size_t scanFrom = buffer.size();
        buffer.append(chunk, size_t(n));
        size_t start = 0;
        for (;;) {
            size_t end = buffer.find('\0', scanFrom);
            if (end == std::string::npos) break;
            m_onMessage(buffer.substr(start, end - start));
            start = end + 1;
            scanFrom = start;
        }
        buffer.erase(0, start);
    }
    close(m_fromBrowser);
    std::string why = Reap();
    bool bStopped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read before it is overwritten: at this point the flag tells whether Stop asked for the
        // end.
        bStopped = m_bClosing;
        m_bClosing = true;  // nothing more is sent
        m_bReaped = true;
        m_exitText = why;
    }
    m_cv.notify_all();
    // Called without the lock, so the handler may call Send, which drops the message. It must not
    // call Stop, which would join this very thread.
    m_onClosed(std::move(why), bStopped);
}

// How the process ended, waiting up to two seconds for it after its pipe closed.
std::string DevToolsPipe::Reap() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(2);
    int status = m_exitStatus;
    // Skipped when ReaderLoop has already collected the exit.
    while (!m_bExited) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) break;
        // There is no child left to wait for, so how it ended is unknown.
        if (r < 0 && errno != EINTR) return "it closed its pipe";
        if (clock::now() >= deadline) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            // After SIGKILL this wait may block, as the process cannot refuse to end.
            waitpid(m_pid, &status, 0);
            return "it closed its pipe and was killed";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Renderers and helpers of the same group go with it.
    kill(-m_pid, SIGKILL);
    // An exit code of 1 gives "exit status 1"; a process ended by SIGKILL gives "killed by signal
    // 9", followed by the system's name for it.
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "it ended";
}

void DevToolsPipe::Stop(double graceSeconds) {
    // Covers a pipe that never started and a second call.
    if (m_pid < 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosing = true;
    }
    m_cv.notify_all();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Closing makes the writer shut the command pipe, and the reader reports once the process
        // has been collected. If that takes longer than the grace time, the kill makes the
        // reader's side end, so the joins below can finish.
        if (!m_cv.wait_for(lock, std::chrono::duration<double>(graceSeconds), [this] { return m_bReaped; })) {
            lock.unlock();
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
        }
    }
    if (m_writer.joinable()) m_writer.join();
    if (m_reader.joinable()) m_reader.join();
    m_pid = -1;
}

}  // namespace kestrel
