#pragma once
#include <mutex>
#include <utility>
#include <vector>

namespace kestrel::net {

// A locked, double-buffered message list: producers on any thread append to the write list;
// the main thread swaps it with the (empty) wait list once per frame and dispatches the wait
// list without holding the lock, so handlers may append, close or reconnect freely. The lock
// is held for one append or one swap, never for a handler.
template <class T>
class MsgQueue {
public:
    void Push(T msg) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_writes.push_back(std::move(msg));
    }
    // Appends every message of batch under one lock, and leaves batch empty (with storage of
    // its own, recycled from the queue when it can be).
    void PushAll(std::vector<T>& batch) {
        if (batch.empty()) return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_writes.empty()) {
                std::swap(m_writes, batch);
            } else {
                for (auto& m : batch) m_writes.push_back(std::move(m));
            }
        }
        batch.clear();
    }
    // Exchanges the lists when the write list holds messages; the messages are then in out
    // (which must be empty; its storage is recycled as the next write list). False when empty.
    bool Swap(std::vector<T>& out) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_writes.empty()) return false;
        std::swap(m_writes, out);
        return true;
    }
    bool Empty() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_writes.empty();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_writes.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<T> m_writes;
};

}  // namespace kestrel::net
