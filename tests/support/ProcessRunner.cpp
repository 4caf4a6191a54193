/*
 * Starts child programs by fork and execv with stdout and stderr joined in one pipe. Both the
 * run-to-end and the background form go through the same spawn step and the same reading of the
 * exit status; each then owns the pipe's read end and the child, and must close one and wait for
 * the other.
 */
#include "support/ProcessRunner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kestrel::test {

namespace {
// argv[0] must be a path, as execv does not search PATH. A failed execv shows up as exit code 127
// and not as a failed spawn.
pid_t Spawn(const std::vector<std::string>& argv, int& readFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // A write end left open here would keep the reader from ever seeing the end of the pipe.
    close(fds[1]);
    readFd = fds[0];
    return pid;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv) {
    ProcessResult r;
    int fd = -1;
    pid_t pid = Spawn(argv, fd);
    if (pid < 0) return r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    // Waiting comes after the pipe is drained, because a child blocked on a full pipe would not
    // exit.
    waitpid(pid, &status, 0);
    r.exitCode = ExitCodeOf(status);
    return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) { m_pid = Spawn(argv, m_fd); }

BackgroundProcess::~BackgroundProcess() { Stop(); }

// Buffered lines are served before the clock is looked at, so they come back even with a time-out
// of 0. Text without a closing newline stays in the buffer.
std::string BackgroundProcess::ReadLine(double timeoutSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (m_fd < 0 || left.count() <= 0) return "";
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
        char buf[1024];
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0) return "";
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

int BackgroundProcess::Stop() {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Clearing the pid makes a second Stop(), such as the destructor's, return -1 without
    // signalling a pid that may have been reused.
    m_pid = -1;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return ExitCodeOf(status);
}

}  // namespace kestrel::test
