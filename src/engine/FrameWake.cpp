/*
 * Keeps a woken flag under a mutex that Wake sets, WaitUntil waits on and TakeWoken clears.
 */
#include "engine/FrameWake.h"

namespace engine {

void FrameWake::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
        if (m_interrupt) m_interrupt();
    }
    m_cv.notify_all();
}

bool FrameWake::TakeWoken() {
    std::lock_guard lock(m_mutex);
    bool b = m_bWoken;
    m_bWoken = false;
    return b;
}

bool FrameWake::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    // The predicate makes a wake sent before the wait count too, and ignores spurious wakeups.
    return m_cv.wait_until(lock, deadline, [this] { return m_bWoken; });
}

void FrameWake::SetInterrupt(std::function<void()> interrupt) {
    std::lock_guard lock(m_mutex);
    m_interrupt = std::move(interrupt);
}

}  // namespace engine
