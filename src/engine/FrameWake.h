#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace engine {

// Ends the host's wait between two frames early, from any thread: something a routine may be
// waiting for has finished (a web request, a bundle opened on a worker), so the next frame
// starts now instead of at its scheduled time. Frames are never started later than scheduled,
// and the frame count of every wait stays what it is; only the wall time of frames spent
// waiting for finished work goes.
class FrameWake {
public:
    void Wake();
    // Whether a wake arrived since the last call (and clears it).
    bool TakeWoken();
    // Blocks until the deadline or a wake; returns whether woken (the wake stays pending).
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Also called by Wake, under the lock: interrupts another kind of wait (a socket poll).
    void SetInterrupt(std::function<void()> interrupt);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bWoken = false;
    std::function<void()> m_interrupt;
};

}  // namespace engine
