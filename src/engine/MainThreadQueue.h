#pragma once
#include <functional>
#include <mutex>
#include <vector>

namespace engine {

// Work posted from any thread, run on the main thread once per frame. The list is swapped under
// the lock and run without it, so posted work may post again (it runs next frame).
class MainThreadQueue {
public:
    void Post(std::function<void()> fn);
    void Drain();
    bool Empty() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_items;
    std::vector<std::function<void()>> m_running;
};

}  // namespace engine
