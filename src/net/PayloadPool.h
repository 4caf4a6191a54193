#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "facades/EventValue.h"

namespace kestrel::net {

// Payload arrays recycled between the receiving threads and the main thread, so that a steady
// stream of packets allocates nothing per packet: the receiving side fills arrays from its own
// stock, the main thread hands back every array that nobody kept after its event (a handler
// that keeps one keeps it; the scripts see copies). Both sides move arrays in bulk, one lock per
// batch. Arrays larger than kMaxCapacity, and any beyond kMaxKept, are freed instead.
class PayloadPool {
public:
    static constexpr size_t kMaxKept = 16384;
    static constexpr size_t kMaxCapacity = 4096;
    static constexpr size_t kRefill = 256;

    // One side's private stock.
    struct Cache {
        std::vector<EventBytes> arrays;
    };

    // An array holding the n bytes at p, from the stock (refilled from the pool when empty).
    EventBytes Make(Cache& c, const uint8_t* p, size_t n);
    // Keeps b in c when nobody else holds it (and it is small); b is empty afterwards.
    static void Recycle(EventBytes& b, Cache& c);
    // Moves c's arrays into the pool.
    void Flush(Cache& c);

private:
    std::mutex m_lock;
    std::vector<EventBytes> m_free;
};

}  // namespace kestrel::net
