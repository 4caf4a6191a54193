/*
 * Circulates payload arrays: Make serves from the caller's cache and locks the pool only when that
 * is empty, Recycle returns an array to a cache without locking, and Flush passes the cache on to
 * the pool.
 */
#include "net/PayloadPool.h"

#include <algorithm>

namespace kestrel::net {

EventBytes PayloadPool::Make(Cache& c, const uint8_t* p, size_t n) {
    if (c.arrays.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        // With 300 free arrays, one refill takes 256 and the next 44.
        size_t take = std::min(kRefill, m_free.size());
        for (size_t i = 0; i < take; ++i) {
            c.arrays.push_back(std::move(m_free.back()));
            m_free.pop_back();
        }
    }
    if (c.arrays.empty()) return std::make_shared<std::vector<uint8_t>>(p, p + n);
    EventBytes b = std::move(c.arrays.back());
    c.arrays.pop_back();
    b->assign(p, p + n);
    return b;
}

void PayloadPool::Recycle(EventBytes& b, Cache& c) {
    // A count of 1 means b is the last holder; otherwise the reset below only drops this
    // reference.
    if (b && b.use_count() == 1 && b->capacity() <= kMaxCapacity) c.arrays.push_back(std::move(b));
    b.reset();
}

void PayloadPool::Flush(Cache& c) {
    if (c.arrays.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& b : c.arrays) {
            if (m_free.size() >= kMaxKept) break;
            m_free.push_back(std::move(b));
        }
    }
    c.arrays.clear();
}

}  // namespace kestrel::net
