#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <thread>

namespace engine {

// Reads an open file from its current position to its end in large blocks, for work that streams
// over a whole file (digests). A file larger than READ_AHEAD_SIZE is read by a second thread into
// a few rotating buffers while the caller works on the block before, so the copy out of the page
// cache costs the caller nothing; a smaller one is read on the calling thread, with no thread
// started. One caller thread; the descriptor stays the caller's and must outlive the reader.
class BlockReader {
public:
    static constexpr size_t BLOCK_SIZE = 1 << 20;
    static constexpr int64_t READ_AHEAD_SIZE = 4 << 20;

    explicit BlockReader(int fd);
    ~BlockReader();  // stops and joins the reading thread
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block of the file, valid until the next call; empty at the end of the file and
    // after a failed read (Error tells which).
    std::span<const uint8_t> Next();
    // The errno of the read that failed, 0 when none did.
    int Error() const { return m_error; }
    // Whether a second thread reads ahead.
    bool ReadsAhead() const { return m_thread.joinable(); }

private:
    static constexpr size_t SLOTS = 4;
    // The first blocks read ahead are smaller (doubling up to BLOCK_SIZE), so the caller starts
    // working after a short read instead of waiting for a whole block.
    static constexpr size_t FIRST_BLOCK_SIZE = 64 << 10;

    void ReadAhead();
    // One read() into buf, retried on EINTR: the byte count, or -1 with errno set.
    ssize_t ReadOnce(uint8_t* buf, size_t size);

    int m_fd;
    size_t m_bufferSize;
    std::unique_ptr<uint8_t[]> m_buffers;  // SLOTS buffers when reading ahead, else one
    int m_error = 0;                       // caller's copy, taken once the reader has stopped
    uint64_t m_next = 0;                   // blocks handed to the caller so far

    // Shared with the reading thread, under m_lock. Block k lives in buffer k % SLOTS.
    std::mutex m_lock;
    std::condition_variable m_filledCv, m_freedCv;
    size_t m_sizes[SLOTS] = {};
    uint64_t m_filled = 0;  // blocks read so far
    uint64_t m_freed = 0;   // blocks the caller is done with
    bool m_bEnd = false;    // the reader saw the end of the file or a failed read
    bool m_bStop = false;   // the caller is gone: stop reading
    int m_readError = 0;

    std::thread m_thread;
};

}  // namespace engine
