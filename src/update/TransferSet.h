#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "update/ExpectedFile.h"

namespace kestrel {

class BodySink;

// Many downloads at once on one thread: the download thread of the fast update drives them all
// through one curl multi handle, at most `concurrency` transfers at a time, over kept-alive
// connections (and HTTP/2 streams where the server offers them).
//
// Each file gets the checks of a single download (HttpFileDownload): the body goes to its
// partial file through a BodySink (written and hashed beside the receive), and a finisher
// thread writes what is left, checks size and MD5 against the list entry (AtomicFile::Check),
// then flushes the file and renames it into place. A flush waits for the disk far longer than a
// small file takes to arrive, and flushing files one by one between the creation of others
// costs the file system one journal commit each; so the flushes are grouped: a checked file
// joins the batch of whichever finisher is flushing, which flushes its whole batch at once
// (AtomicFile::FlushParts, side by side), renames each file after its flush (Install) and only
// then reports it done. Finishers are added while files wait for one, up to MAX_FINISHERS. The folder is not flushed per file: whoever records the pass as complete
// flushes the folders of every installed file first (AtomicFile::FlushFolder).
//
// A transfer that receives fewer than lowSpeedBytes per second for lowSpeedSeconds fails as
// stalled, each on its own.
//
// A connection the server has not answered within a short patience is tried again at once,
// instead of waiting for the kernel's first SYN retransmission (1 s): a server whose accept
// queue is full drops the SYN, and a loaded machine or a busy server fills that queue in
// milliseconds when every transfer opens a connection of its own. The patience is
// connectPatienceMillis or four times the slowest connection this set has made, whichever is
// longer, and doubles with each new try; after maxConnectRetries tries the connection is left to
// the kernel and the connect timeout. Only the TCP connection is tried again, before any byte
// of the response has arrived, so nothing the file received is lost or doubled. Events come from the download thread (progress) and from the
// finishers (done, failed), one at a time per job; none is sent for a job after Cancel of its
// owner returns, except one a finisher had already begun.
class TransferSet {
public:
    static constexpr int MAX_FINISHERS = 32;
    struct Job {
        std::string url, path;
        ExpectedFile expect;
        uint64_t owner = 0;  // whose job it is: Cancel(owner) drops every job of it
        uint64_t epoch = 0;  // set by Add: CancelAll drops every job added before it
    };
    struct Events {
        // millis: since the transfer started
        std::function<void(const Job&, int64_t received, int64_t total, int64_t millis)> progress;
        std::function<void(const Job&, int64_t received)> done;  // the file is in place
        std::function<void(const Job&, const std::string& error)> failed;
    };
    struct Limits {
        int concurrency = 8;
        long lowSpeedBytes = 30;
        long lowSpeedSeconds = 8;
        long connectPatienceMillis = 200;
        int maxConnectRetries = 3;
    };

    TransferSet(Limits limits, Events events);
    ~TransferSet();  // cancels everything and joins the finishers
    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    // Any thread.
    void Add(Job job);
    void Cancel(uint64_t owner);
    void CancelAll();
    // Cuts the current wait of Run short (a new job, the end of the manager).
    void Wake();
    // Jobs queued, in flight or being finished.
    bool Busy();
    // Connections tried again so far (RetryUnansweredConnects).
    int64_t ConnectRetries() const { return m_connectRetries.load(); }

    // The download thread: runs the transfers until every job has ended or stop() is true.
    // between() is called before each wait (it may Add jobs).
    void Run(const std::function<bool()>& stop, const std::function<void()>& between);

private:
    struct Transfer;
    void StartPending();
    void StartOne(Job job);
    void OnDone(Transfer* t, int result);
    void DropCancelled();
    // Tries again the connections unanswered past their patience; the milliseconds until the
    // next one is due (-1: none waits).
    long RetryUnansweredConnects();
    void FinisherLoop();
    // Flushes and installs written (checked) with every file that joins while it flushes, or
    // hands it to the finisher flushing now.
    void FlushWritten(std::unique_ptr<Transfer> written);
    bool IsCancelled(const Job& job);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);

    Limits m_limits;
    Events m_events;
    void* m_multi = nullptr;  // CURLM*
    std::vector<std::unique_ptr<Transfer>> m_active;  // download thread only
    std::atomic<size_t> m_activeCount{0};
    int64_t m_slowestConnectMicros = 0;  // download thread only
    std::atomic<int64_t> m_connectRetries{0};

    std::mutex m_mutex;  // the queue, the cancelled owners, the finishers' queue
    std::condition_variable m_finishCv;
    std::deque<Job> m_pending;
    std::unordered_set<uint64_t> m_cancelled;  // owners are never reused
    bool m_bCancelSeen = true;  // the download thread has dropped every cancelled transfer
    uint64_t m_epoch = 1;       // jobs of an earlier epoch are cancelled
    std::deque<std::unique_ptr<Transfer>> m_finishing;
    int m_finishersBusy = 0;  // finishers not waiting for a file
    std::vector<std::unique_ptr<Transfer>> m_unflushed;  // checked, waiting for the next flush
    bool m_bFlushing = false;  // a finisher is flushing a batch
    bool m_bStopping = false;
    std::vector<std::thread> m_finishers;
};

}  // namespace kestrel
