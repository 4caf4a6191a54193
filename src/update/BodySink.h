#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Md5.h"

namespace kestrel {

// The receiving end of a download body. The transfer thread only copies the bytes it receives
// into pooled chunks (Append); writing them to the partial file, hashing them and pushing them
// to disk happen beside it, so the receive never waits for the disk or the digest.
//
// The partial file is created by the first write, not by the transfer: creating a file waits
// for the file system's journal, which every flush of a finished file holds, so a receive that
// created its own file would wait for the disk after all. A body that fits in its first chunk
// (1 MiB) stays in memory until Finish, which creates, writes and hashes it on the caller's
// thread (the download thread's finishers). A longer body starts a
// writer thread of its own at its second chunk; that thread writes each chunk, adds it to the
// MD5 and starts the write-back of every 8 MiB as it goes (sync_file_range), waiting for the
// window before it, so the final fsync of AtomicFile::Commit finds little left to write. At most
// 32 chunks wait for the writer: a disk slower than the network slows the receive down instead
// of filling memory.
//
// Threads: Append from one thread at a time; Finish and Abandon once, after the last Append.
class BodySink {
public:
    static constexpr size_t CHUNK = 1u << 20;
    static constexpr size_t MAX_QUEUED = 32;
    static constexpr int64_t WRITEBACK_WINDOW = 8ll << 20;

    // bHash: compute the body's MD5 (when the list gives one to check).
    BodySink(std::string partPath, bool bHash);
    ~BodySink();  // abandons a sink neither finished nor abandoned
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // Creates (truncates) the partial file now, for a caller that wants a path it cannot write
    // refused before the transfer; false with the cause. Without it the first write creates it.
    bool Open(std::string* error);
    // Copies n bytes; false once a write has failed (the transfer should stop).
    bool Append(const char* data, size_t n);
    int64_t Received() const { return m_received; }
    // Writes what is left (creating the file if nothing was written yet, even for an empty
    // body) and closes it; md5Hex gets the body's digest (lower-case hex)
    // when hashing. false with the cause when a write failed. The file is not flushed: the
    // commit does that.
    bool Finish(std::string* md5Hex, std::string* error);
    // Stops the writer and closes the file without finishing it (the caller discards it).
    void Abandon();

private:
    void StartWriter();
    void WriterLoop();
    bool EnsureOpen();  // writer thread, or the finisher for a short body
    bool WriteChunk(const std::string& chunk);  // writer thread, or the finisher for a short body
    void TakeChunk(std::string& out);

    std::string m_part;
    int m_fd = -1;
    bool m_bHash;
    engine::Md5 m_md5;
    std::string m_current;  // the chunk being filled by Append
    int64_t m_received = 0;

    // Writer state (written by the writer thread; the error is read after it has ended).
    int64_t m_written = 0;
    int64_t m_windowStart = 0;  // start of the last window handed to write-back
    int m_writeErrno = 0;
    std::string m_openError;  // why the partial file could not be created

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    std::vector<std::string> m_free;  // emptied chunks for reuse
    bool m_bClosing = false;
    bool m_bFailed = false;
    bool m_bDone = false;
    std::thread m_writer;
};

}  // namespace kestrel
