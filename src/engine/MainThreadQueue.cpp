/*
 * Runs posted jobs in posting order, a batch at a time.
 */
#include "engine/MainThreadQueue.h"

#include "engine/SafeCall.h"

namespace engine {

void MainThreadQueue::Post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(fn));
}

void MainThreadQueue::Drain() {
    {
        std::lock_guard lock(m_mutex);
        // Needs m_running empty, as the clear below leaves it, or finished jobs would return to
        // m_items.
        m_running.swap(m_items);
    }
    for (auto& fn : m_running) SafeCall(fn, [] { return std::string("posted main-thread job"); });
    m_running.clear();
}

bool MainThreadQueue::Empty() const {
    std::lock_guard lock(m_mutex);
    return m_items.empty();
}

}  // namespace engine
