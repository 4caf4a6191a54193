#include "engine/BlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace engine {

BlockReader::BlockReader(int fd) : m_fd(fd), m_bufferSize(BLOCK_SIZE) {
    struct stat st;
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (bRegular && st.st_size > READ_AHEAD_SIZE) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_buffers.reset(new uint8_t[SLOTS * BLOCK_SIZE]);
        try {
            m_thread = std::thread(&BlockReader::ReadAhead, this);
            return;
        } catch (const std::system_error&) {
            // No thread to be had: read on this one.
        }
    }
    // A file under a block in one read plus the one that sees its end, into a buffer of its size
    // and one byte, at least 64 KB (the update pass hashes thousands of files of a kilobyte or
    // two: no block-sized buffer for each).
    if (bRegular && st.st_size < static_cast<int64_t>(BLOCK_SIZE))
        m_bufferSize = std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 64 << 10);
    if (!m_buffers) m_buffers.reset(new uint8_t[m_bufferSize]);
}

BlockReader::~BlockReader() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_lock);
        m_bStop = true;
    }
    m_freedCv.notify_one();
    m_thread.join();
}

ssize_t BlockReader::ReadOnce(uint8_t* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(m_fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::span<const uint8_t> BlockReader::Next() {
    if (!m_thread.joinable()) {
        if (m_error != 0) return {};
        ssize_t n = ReadOnce(m_buffers.get(), m_bufferSize);
        if (n < 0) m_error = errno;
        return {m_buffers.get(), n > 0 ? static_cast<size_t>(n) : 0};
    }
    std::unique_lock lock(m_lock);
    if (m_next > m_freed) {  // the caller is done with the block it had
        m_freed = m_next;
        m_freedCv.notify_one();
    }
    m_filledCv.wait(lock, [&] { return m_filled > m_next || m_bEnd; });
    if (m_filled == m_next) {
        m_error = m_readError;
        return {};
    }
    const size_t slot = m_next++ % SLOTS;
    return {m_buffers.get() + slot * BLOCK_SIZE, m_sizes[slot]};
}

void BlockReader::ReadAhead() {
    size_t want = FIRST_BLOCK_SIZE;
    for (uint64_t k = 0;; ++k, want = std::min(2 * want, BLOCK_SIZE)) {
        {
            std::unique_lock lock(m_lock);
            m_freedCv.wait(lock, [&] { return k - m_freed < SLOTS || m_bStop; });
            if (m_bStop) return;
        }
        // Buffer k % SLOTS is the reader's alone now: the caller has given it back.
        const size_t slot = k % SLOTS;
        ssize_t n = ReadOnce(m_buffers.get() + slot * BLOCK_SIZE, want);
        const int error = n < 0 ? errno : 0;
        {
            std::lock_guard lock(m_lock);
            if (n > 0) {
                m_sizes[slot] = static_cast<size_t>(n);
                m_filled = k + 1;
            } else {
                m_bEnd = true;
                m_readError = error;
            }
        }
        m_filledCv.notify_one();
        if (n <= 0) return;
    }
}

}  // namespace engine
