/*
 * Downloads several files at once through one curl multi handle and leaves checking, flushing and
 * installing them to a pool of finisher threads. A job moves from m_pending to a Transfer in
 * m_active, then through m_finishing and m_unflushed, and ends in a done or failed callback, or in
 * silence when it was cancelled. Run drives the network on its caller's thread, and m_active
 * belongs to that thread; m_mutex guards the lists shared with others. Cancel and CancelAll drop
 * waiting jobs and leave marks that the later stages look up. Run has to have returned before the
 * set is destroyed.
 */
#include "update/TransferSet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "update/AtomicFile.h"
#include "update/BodySink.h"
#include "update/HttpFileDownload.h"

namespace kestrel {

// Stays at one heap address for its whole life: curl keeps pointers to it and to errorBuffer while
// the lists pass the unique_ptr around.
struct TransferSet::Transfer {
    Job job;
    CURL* easy = nullptr;
    std::unique_ptr<BodySink> sink;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // Tells a failure to store the body from a network error; OnDone sends the two different ways.
    bool bWriteFailed = false;
    TransferSet* set = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Restarts with each new connection try, while started keeps the first moment for the speed.
    // It must stay declared after started, from which it is initialised.
    std::chrono::steady_clock::time_point attempt = started;  // the current connection try
    int connectRetries = 0;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
};

TransferSet::TransferSet(Limits limits, Events events) : m_limits(limits), m_events(std::move(events)) {
    // With 0 StartPending would start nothing, and Run would go on polling for jobs that never
    // leave the queue.
    if (m_limits.concurrency < 1) m_limits.concurrency = 1;
    HttpFileDownload::GlobalInit();
    CURLM* multi = curl_multi_init();
    m_multi = multi;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_limits.concurrency));
    // Keeps up to twice as many connections open for reuse as transfers may run: 6 transfers allow
    // 12.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(m_limits.concurrency * 2));
    // Finishing a file is a flush and a rename: at least as many finishers as transfers, so the
    // disk's latency overlaps; OnDone adds more while files wait.
    for (int i = 0; i < m_limits.concurrency; ++i) m_finishers.emplace_back([this] { FinisherLoop(); });
}

TransferSet::~TransferSet() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
        m_pending.clear();
        m_finishCv.notify_all();
    }
    // The finishers end first, because the clean-up below goes through their lists without the
    // lock. One that is busy completes its file; files still waiting in m_finishing are discarded.
    for (auto& t : m_finishers) t.join();
    CURLM* multi = static_cast<CURLM*>(m_multi);
    for (auto& t : m_active) {
        // An easy handle has to leave the multi handle before it is cleaned up, which happens when
        // m_active is cleared.
        curl_multi_remove_handle(multi, t->easy);
        t->sink->Abandon();
        AtomicFile::Discard(t->job.path);
    }
    m_active.clear();
    for (auto& t : m_finishing) {
        t->sink->Abandon();
        AtomicFile::Discard(t->job.path);
    }
    m_finishing.clear();
    for (auto& t : m_unflushed) AtomicFile::Discard(t->job.path);
    m_unflushed.clear();
    curl_multi_cleanup(multi);
}

void TransferSet::Add(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stamp tells jobs from before a CancelAll from those after it: when the epoch goes
        // from 0 to 1, a job stamped 0 is cancelled and one stamped 1 runs.
        job.epoch = m_epoch;
        m_pending.push_back(std::move(job));
    }
    Wake();
}

void TransferSet::Cancel(uint64_t owner) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The number stays in the set for good, so a later job under the same owner would be
        // dropped too. Whoever registers again needs a new number.
        m_cancelled.insert(owner);
        m_bCancelSeen = false;
        std::erase_if(m_pending, [owner](const Job& j) { return j.owner == owner; });
    }
    Wake();
}

void TransferSet::CancelAll() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
        ++m_epoch;
        m_bCancelSeen = false;
    }
    Wake();
}

// Ends the poll in Run early. This is the one multi-handle call made from other threads.
void TransferSet::Wake() { curl_multi_wakeup(static_cast<CURLM*>(m_multi)); }

bool TransferSet::Busy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Covers each stage a job can be in, including a file that a finisher holds and that is in no
    // list. m_activeCount stands in for m_active, which other threads must not read.
    return !m_pending.empty() || m_activeCount.load() > 0 || !m_finishing.empty() || m_finishersBusy > 0 ||
           !m_unflushed.empty() || m_bFlushing;
}

bool TransferSet::IsCancelled(const Job& job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return job.epoch < m_epoch || m_cancelled.count(job.owner) > 0;
}

size_t TransferSet::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (t->set->IsCancelled(t->job)) return 0;  // aborts the transfer; the set drops it
    if (!t->sink->Append(data, n)) {
        // Returning fewer bytes than were offered makes curl end the transfer. The flag then leads
        // OnDone to hand it to a finisher, where Finish supplies the reason.
        t->bWriteFailed = true;
        return 0;
    }
    // Stays -1 when the server announces no length.
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->set->m_events.progress) {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t->started);
        t->set->m_events.progress(t->job, t->sink->Received(), length, millis.count());
    }
    return n;
}

void TransferSet::StartOne(Job job) {
    auto t = std::make_unique<Transfer>();
    t->job = std::move(job);
    t->set = this;
    // The partial file is created by its first write, off this thread (BodySink).
    t->sink = std::make_unique<BodySink>(AtomicFile::PartPath(t->job.path), !t->job.expect.md5.empty());
    t->easy = curl_easy_init();
    HttpFileDownload::SetCommonOptions(t->easy, t->job.url, t->errorBuffer);
    curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &TransferSet::OnBody);
    curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
    // Lets Run get from a finished easy handle back to its Transfer.
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
    // A transfer slower than this for the whole low-speed time ends with curl's time-out code,
    // which OnDone reports as stalled.
    curl_easy_setopt(t->easy, CURLOPT_LOW_SPEED_LIMIT, m_limits.lowSpeedBytes);
    curl_easy_setopt(t->easy, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedSeconds);
    curl_easy_setopt(t->easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_multi_add_handle(static_cast<CURLM*>(m_multi), t->easy);
    m_active.push_back(std::move(t));
}

void TransferSet::StartPending() {
    while (static_cast<int>(m_active.size()) < m_limits.concurrency) {
        Job job;
        {
            // The lock covers just the take from the queue. A job cancelled between here and its
            // start is caught by DropCancelled or OnBody.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty()) return;
            job = std::move(m_pending.front());
            m_pending.pop_front();
        }
        StartOne(std::move(job));
    }
}

void TransferSet::DropCancelled() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bCancelSeen) return;
        // Set before the scan, so a Cancel that comes in meanwhile clears it again and the next
        // pass scans once more.
        m_bCancelSeen = true;
    }
    CURLM* multi = static_cast<CURLM*>(m_multi);
    std::erase_if(m_active, [&](const std::unique_ptr<Transfer>& t) {
        if (!IsCancelled(t->job)) return false;
        curl_multi_remove_handle(multi, t->easy);
        t->sink->Abandon();
        AtomicFile::Discard(t->job.path);
        return true;
    });
}

void TransferSet::OnDone(Transfer* done, int result) {
    auto it = std::find_if(m_active.begin(), m_active.end(), [done](const auto& t) { return t.get() == done; });
    if (it == m_active.end()) return;
    std::unique_ptr<Transfer> t = std::move(*it);
    m_active.erase(it);
    long connects = 0;
    curl_off_t connectMicros = 0;
    curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connectMicros);
    // A transfer on a reused connection opened none and says nothing about connecting, so it is
    // left out. RetryUnansweredConnects derives its patience from this value.
    if (result == CURLE_OK && connects > 0) m_slowestConnectMicros = std::max<int64_t>(m_slowestConnectMicros, connectMicros);
    curl_multi_remove_handle(static_cast<CURLM*>(m_multi), t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    // A transfer that OnBody ended for a cancel comes through here as well; IsCancelled then keeps
    // it from being reported as failed.
    if (result != CURLE_OK && !t->bWriteFailed) {
        t->sink->Abandon();
        AtomicFile::Discard(t->job.path);
        if (m_events.failed && !IsCancelled(t->job)) {
            const CURLcode code = static_cast<CURLcode>(result);
            std::string error = t->errorBuffer[0] ? std::string(t->errorBuffer) : std::string(curl_easy_strerror(code));
            if (code == CURLE_OPERATION_TIMEDOUT) error = "stalled: " + error;
            m_events.failed(t->job, error);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finishing.push_back(std::move(t));
    const size_t idle = m_finishers.size() - static_cast<size_t>(m_finishersBusy);
    // With 4 finishers of which 3 are busy, one is idle: a second waiting file starts a fifth
    // thread, as long as MAX_FINISHERS allows it.
    if (m_finishing.size() > idle && m_finishers.size() < static_cast<size_t>(MAX_FINISHERS))
        m_finishers.emplace_back([this] { FinisherLoop(); });
    m_finishCv.notify_one();
}

long TransferSet::RetryUnansweredConnects() {
    using namespace std::chrono;
    CURLM* multi = static_cast<CURLM*>(m_multi);
    const auto now = steady_clock::now();
    // Four times the slowest connect seen, in milliseconds, unless the configured patience is
    // longer: 300,000 microseconds give 1200 ms.
    const int64_t basis = std::max<int64_t>(m_limits.connectPatienceMillis, 4 * m_slowestConnectMicros / 1000);
    long nextDue = -1;
    for (auto& t : m_active) {
        if (t->connectRetries >= m_limits.maxConnectRetries) continue;
        // Connected, or a connection reused: the request is on its way.
        curl_off_t connected = 0, pretransfer = 0;
        curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (connected > 0 || pretransfer > 0 || t->sink->Received() > 0) continue;
        // The patience doubles with each retry: 1200 ms, then 2400, then 4800. After 500 ms of the
        // first wait, 700 are left.
        const int64_t patience = basis << t->connectRetries;
        const int64_t waited = duration_cast<milliseconds>(now - t->attempt).count();
        if (waited < patience) {
            const long left = static_cast<long>(patience - waited);
            nextDue = nextDue < 0 ? left : std::min(nextDue, left);
            continue;
        }
        // Removing the handle closes the unanswered socket; adding it again starts the same
        // request on a new one.
        curl_multi_remove_handle(multi, t->easy);
        curl_multi_add_handle(multi, t->easy);
        t->attempt = now;
        ++t->connectRetries;
        ++m_connectRetries;
        const long left = static_cast<long>(basis << t->connectRetries);
        nextDue = nextDue < 0 ? left : std::min(nextDue, left);
    }
    // The shortest wait until a connection is due for another try, or -1 when none is being
    // watched.
    return nextDue;
}

void TransferSet::FinisherLoop() {
    for (;;) {
        std::unique_ptr<Transfer> t;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_finishCv.wait(lock, [this] { return m_bStopping || !m_finishing.empty(); });
            if (m_bStopping) return;
            t = std::move(m_finishing.front());
            m_finishing.pop_front();
            // Raised in the same hold of the lock that empties the list, so Busy sees the file
            // either waiting or in work.
            ++m_finishersBusy;
        }
        std::string error, digest;
        bool ok = t->sink->Finish(&digest, &error);
        // A cancel is not taken back, so ok may stay true here: the second IsCancelled below still
        // keeps the file from being installed or reported.
        if (ok && IsCancelled(t->job)) {
            AtomicFile::Discard(t->job.path);
        } else if (ok && !AtomicFile::Check(t->job.path, t->job.expect, t->job.expect.md5.empty() ? nullptr : &digest, &error)) {
            ok = false;
        } else if (!ok) {
            AtomicFile::Discard(t->job.path);
        }
        if (ok && !IsCancelled(t->job)) {
            FlushWritten(std::move(t));
        } else if (!ok && !IsCancelled(t->job) && m_events.failed) {
            m_events.failed(t->job, error);
        }
        // The transfer is freed before the busy count drops, so it is gone by the time Busy can
        // turn false.
        t.reset();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_finishersBusy;
        }
        Wake();  // Run may be waiting for the last finisher
    }
}

void TransferSet::FlushWritten(std::unique_ptr<Transfer> written) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_unflushed.push_back(std::move(written));
    if (m_bFlushing) return;  // the finisher flushing now takes it into its next batch
    m_bFlushing = true;
    while (!m_unflushed.empty()) {
        // Files that arrive while one batch is on its way to the disk form the next: during a
        // flush of one file five more may gather, and those five are flushed together.
        std::vector<std::unique_ptr<Transfer>> batch = std::move(m_unflushed);
        m_unflushed.clear();
        // The disk work and the callbacks run unlocked. IsCancelled takes m_mutex itself, so
        // calling it with the lock held would block for good.
        lock.unlock();
        std::vector<std::string> paths;
        paths.reserve(batch.size());
        for (const auto& t : batch) paths.push_back(t->job.path);
        const std::vector<std::string> errors = AtomicFile::FlushParts(paths, MAX_FINISHERS);
        for (size_t i = 0; i < batch.size(); ++i) {
            const Job& job = batch[i]->job;
            std::string error = errors[i];
            if (IsCancelled(job)) {
                AtomicFile::Discard(job.path);
                continue;
            }
            const bool ok = error.empty() ? AtomicFile::Install(job.path, &error) : (AtomicFile::Discard(job.path), false);
            // A cancel that arrives during the install leaves the file in place and just withholds
            // the notification.
            if (IsCancelled(job)) continue;
            if (ok && m_events.done) m_events.done(job, batch[i]->sink->Received());
            if (!ok && m_events.failed) m_events.failed(job, error);
        }
        batch.clear();
        lock.lock();
    }
    // The empty check and this reset share one hold of the lock, so a file added by another
    // finisher is either seen by the loop or finds the flag down and starts its own flush.
    m_bFlushing = false;
}

void TransferSet::Run(const std::function<bool()>& stop, const std::function<void()>& between) {
    CURLM* multi = static_cast<CURLM*>(m_multi);
    // A stop leaves the transfers in m_active; a later Run would go on with them, and the
    // destructor discards them.
    while (!stop()) {
        DropCancelled();
        StartPending();
        m_activeCount = m_active.size();
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            // Copied before OnDone, which removes the handle from the multi handle; msg is no
            // longer valid after that.
            const int result = msg->data.result;
            if (t) OnDone(t, result);
        }
        // Finished transfers leave room for pending ones at once.
        StartPending();
        m_activeCount = m_active.size();
        const long retryDue = RetryUnansweredConnects();
        // Comes before the Busy check, since it may add jobs that should keep the loop going.
        if (between) between();
        if (!Busy()) return;
        // Sleeps for 100 ms at most, and less when a connection is due sooner: 700 gives 100, 40
        // gives 40 and 0 gives 1, which avoids a busy loop.
        curl_multi_poll(multi, nullptr, 0, retryDue >= 0 ? std::clamp(retryDue, 1L, 100L) : 100, nullptr);
    }
}

}  // namespace kestrel
