#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::test {

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program to its end (no shell; arguments passed as they are).
ProcessResult RunProcess(const std::vector<std::string>& argv);

// A program running in the background with its stdout read line by line; killed (SIGTERM,
// then waited for) at destruction.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The next line of its output, waiting up to the wall time given; "" on time-out or end.
    std::string ReadLine(double timeoutSeconds);
    // Sends SIGTERM and waits; returns the exit status (-1 when it did not exit normally).
    int Stop();

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

}  // namespace kestrel::test
