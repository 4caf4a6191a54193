/*
 * Turns a stream of received bytes into a file while a second thread does the slow work. Append
 * fills m_current and moves each full chunk into m_queue; WriterLoop passes it to WriteChunk, and
 * the emptied buffer comes back through m_free. m_mutex guards the queue, the pool, m_bClosing and
 * m_bFailed. The descriptor, digest and write counters have no lock: they belong to the writer
 * while it runs and to the caller of Finish once it is joined. Finish and Abandon both join the
 * writer, and the destructor falls back on Abandon.
 */
#include "update/BodySink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scripting/Util.h"

namespace kestrel {

BodySink::BodySink(std::string partPath, bool bHash) : m_part(std::move(partPath)), m_bHash(bHash) {}

BodySink::~BodySink() {
    if (!m_bDone) Abandon();
}

bool BodySink::Open(std::string* error) {
    if (EnsureOpen()) return true;
    if (error) *error = m_openError;
    return false;
}

bool BodySink::EnsureOpen() {
    if (m_fd >= 0) return true;
    // O_TRUNC drops what an earlier attempt left under this name. The check above keeps later
    // calls from truncating what this sink has already written.
    m_fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd >= 0) return true;
    m_openError = "cannot open " + m_part + ": " + std::strerror(errno);
    return false;
}

void BodySink::TakeChunk(std::string& out) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.empty()) {
            out = std::move(m_free.back());
            m_free.pop_back();
            out.clear();
            return;
        }
    }
    out.clear();
    out.reserve(CHUNK);
}

bool BodySink::Append(const char* data, size_t n) {
    m_received += static_cast<int64_t>(n);
    while (n > 0) {
        if (m_current.capacity() < CHUNK) m_current.reserve(CHUNK);
        const size_t room = CHUNK - m_current.size();
        const size_t take = n < room ? n : room;
        m_current.append(data, take);
        data += take;
        n -= take;
        // With 1.5 MiB in one call, the first pass queues a full 1 MiB and the second leaves 0.5
        // MiB in m_current for the next call or Finish.
        if (m_current.size() < CHUNK) break;
        // A full chunk goes to the writer; the first one starts it.
        if (!m_writer.joinable()) StartWriter();
        std::unique_lock<std::mutex> lock(m_mutex);
        // A failing writer clears the queue and notifies, so an Append blocked on a full queue
        // wakes and reports the failure.
        m_cv.wait(lock, [this] { return m_queue.size() < MAX_QUEUED || m_bFailed; });
        if (m_bFailed) return false;
        m_queue.push_back(std::move(m_current));
        m_cv.notify_all();
        lock.unlock();
        // TakeChunk locks m_mutex itself, so the lock above must be released first or this thread
        // would deadlock.
        TakeChunk(m_current);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bFailed;
}

void BodySink::StartWriter() { m_writer = std::thread([this] { WriterLoop(); }); }

bool BodySink::WriteChunk(const std::string& chunk) {
    if (!EnsureOpen()) return false;
    const char* p = chunk.data();
    size_t left = chunk.size();
    while (left > 0) {
        const ssize_t w = ::write(m_fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            // errno is per thread, so the writer keeps its value here for Finish to report from
            // the caller's thread.
            m_writeErrno = errno;
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (m_bHash) m_md5.Update(chunk.data(), chunk.size());
    m_written += static_cast<int64_t>(chunk.size());
    // Write-back as it goes: start the new window, then wait for the one before it, so the
    // dirty pages of a long body stay within two windows and the final flush is short.
    if (m_written - m_windowStart >= WRITEBACK_WINDOW) {
        // With 1 MiB chunks the first window is handed over at 8 MiB written, with nothing before
        // it to wait for; at 16 MiB the range 8 to 16 is started and 0 to 8 is waited for.
        const int64_t start = m_windowStart;
        const int64_t len = m_written - start;
        ::sync_file_range(m_fd, start, len, SYNC_FILE_RANGE_WRITE);
        if (start >= WRITEBACK_WINDOW)
            ::sync_file_range(m_fd, start - WRITEBACK_WINDOW, WRITEBACK_WINDOW,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_windowStart = m_written;
    }
    return true;
}

void BodySink::WriterLoop() {
    for (;;) {
        std::string chunk;
        bool failed;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_bClosing; });
            if (m_queue.empty()) return;  // closing and drained
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            // The flag is copied under the lock so that the disk write below runs without it and
            // Append can go on queueing.
            failed = m_bFailed;
            m_cv.notify_all();
        }
        const bool ok = !failed && WriteChunk(chunk);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ok) {
            m_bFailed = true;
            m_queue.clear();
            m_cv.notify_all();
        }
        // At most four buffers are pooled; a further one is freed when chunk goes out of scope.
        if (m_free.size() < 4) m_free.push_back(std::move(chunk));
    }
}

bool BodySink::Finish(std::string* md5Hex, std::string* error) {
    m_bDone = true;
    if (m_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosing = true;
            m_cv.notify_all();
        }
        m_writer.join();
    }
    // The writer has ended, so its state can be read without the lock. EnsureOpen creates the file
    // here for an empty body.
    bool ok = !m_bFailed && EnsureOpen();
    // The unfilled last chunk is written after the join, so both the file and the MD5 get the
    // bytes in body order.
    if (ok && !m_current.empty()) ok = WriteChunk(m_current);
    m_current = std::string();
    // close can report a late write error, which must fail the body too; an earlier error keeps
    // its own errno.
    if (m_fd >= 0 && ::close(m_fd) != 0 && ok) {
        ok = false;
        m_writeErrno = errno;
    }
    m_fd = -1;
    if (!ok) {
        if (error && !m_openError.empty()) *error = m_openError;
        else if (error) *error = "cannot write " + m_part + ": " + std::strerror(m_writeErrno ? m_writeErrno : EIO);
        return false;
    }
    if (md5Hex && m_bHash) {
        const engine::Md5::Digest raw = m_md5.Final();
        *md5Hex = Util::ToHex(raw.data(), raw.size());
    }
    return true;
}

void BodySink::Abandon() {
    m_bDone = true;
    if (m_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosing = true;
            // A chunk the writer has already taken is still written, so the join waits for at most
            // that one.
            m_bFailed = true;  // the writer drops what is queued
            m_queue.clear();
            m_cv.notify_all();
        }
        m_writer.join();
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace kestrel
