/*
 * Carries out queued jobs and turns what the transfers report into notifications for the receiver
 * that asked. AddEvent files the receiver under an owner number, then either starts the
 * main-thread routine or queues the job for ThreadLoop, which feeds fast jobs to the TransferSet
 * and starts an HttpFileDownload for a plain one. Their callbacks end in Notify, which looks the
 * owner number up at delivery, so a receiver that has detached is simply not found. Awake has to
 * run before Start and before the first job; OnDestroy silences the transfers first, then joins
 * the threads, and drops the receivers last.
 */
#include "update/ThreadManager.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "update/AtomicFile.h"
#include "update/ProgressWord.h"
#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"

#if __has_include("engine/WebRequest.h")
#include "engine/WebRequest.h"
// Without this header MainThreadDownload shrinks to a logged error, and Update does no more than
// disable the component.
#define KESTREL_HAS_WEBREQUEST 1
#endif

namespace kestrel {

namespace {
// Whole milliseconds since the transfer started, as the progress word carries them. Bytes that
// arrived within the first millisecond took some time all the same: 0 would read as "no speed"
// (a loopback server delivers a small file in less).
int64_t ElapsedForSpeed(int64_t bytes, int64_t millis) { return bytes > 0 && millis < 1 ? 1 : millis; }
}  // namespace

// --- Stopwatch -----------------------------------------------------------------------------

void ThreadManager::Stopwatch::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Start leaves the running watch alone: started at 0 s and again at 2 s, it reads
    // 5000 ms at 5 s.
    if (m_bRunning) return;
    m_bRunning = true;
    m_started = std::chrono::steady_clock::now();
}

void ThreadManager::Stopwatch::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
    m_elapsed = {};
}

int64_t ThreadManager::Stopwatch::ElapsedMillis() {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto total = m_elapsed;
    if (m_bRunning) total += std::chrono::steady_clock::now() - m_started;
    // The cast cuts fractions off, so 0.9 ms reads as 0; ElapsedForSpeed lifts that to 1 once
    // bytes have arrived.
    return std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
}

// --- Life cycle ----------------------------------------------------------------------------

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() {
    // OnDestroy normally did this; a manager that never woke up still owns nothing running.
    bOut = true;
    // bOut is set without the lock, so this wake-up can slip in just before the thread falls
    // asleep. The pause has a time limit, so that costs one pass at most.
    m_wake.notify_all();
    if (thread.joinable()) thread.join();
}

void ThreadManager::Awake() {
    m_mainThread = std::this_thread::get_id();
    // The probe takes m_lockObject and, through Busy, the set's own mutex inside it. TransferSet
    // therefore has to call its callbacks with that mutex released.
    m_workProbe = engine::Engine::Current().AddWorkProbe([this] {
        std::lock_guard<std::mutex> lock(m_lockObject);
        return !events.empty() || (curClient.transfer && !curClient.transfer->IsFinished()) || (m_set && m_set->Busy());
    });
    _AppFacade = GetFacade();
    // The thread is created now and started with the component.
    std::lock_guard<std::mutex> lock(m_lockObject);
    // Taking the slot before a thread exists makes an AddEvent between Awake and Start merely
    // queue its job; Start then launches the one thread.
    m_bThreadSlot = true;
    m_bThreadStarted = false;
}

void ThreadManager::Start() {
    std::lock_guard<std::mutex> lock(m_lockObject);
    if (m_bThreadSlot && !m_bThreadStarted) StartThreadLocked();
}

void ThreadManager::OnDestroy() {
    if (m_workProbe >= 0 && engine::Engine::HasCurrent()) engine::Engine::Current().RemoveWorkProbe(m_workProbe);
    m_workProbe = -1;
    bOut = true;
    StopMainThreadDownload();
    // The clients are moved out under the lock but cancelled and joined without it, so that the
    // download thread can still take the lock to finish its pass.
    std::vector<Client> clients;
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        if (curClient.transfer) clients.push_back(std::move(curClient));
        curClient = {};
        for (auto& c : m_retiredClients) clients.push_back(std::move(c));
        m_retiredClients.clear();
        events.clear();
        if (m_set) m_set->CancelAll();
    }
    m_wake.notify_all();
    for (auto& c : clients) c.transfer->Cancel();
    clients.clear();  // joins the transfer threads
    // This join comes before the set is taken away, because RunTransferSet works on a plain
    // pointer to it.
    if (thread.joinable()) thread.join();
    std::unique_ptr<TransferSet> set;
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        set = std::move(m_set);
    }
    set.reset();  // joins the finishers
    {
        std::lock_guard<std::mutex> lock(m_funcLock);
        // The receivers go last: until the joins above are done, a transfer thread or a finisher
        // may still look one up in Notify.
        func = {};
        m_receivers.clear();
    }
}

void ThreadManager::StartThreadLocked() {
    if (thread.joinable()) thread.join();  // a thread that quit for idleness; it needs no lock to end
    m_bThreadSlot = true;
    m_bThreadStarted = true;
    // The count has to start anew: a thread that quit for idleness left 81 behind, and carried
    // over, that would end the new thread on its first empty pass.
    waitCnt = 0;
    thread = std::thread([this] { ThreadLoop(); });
}

// --- Submitting and detaching --------------------------------------------------------------

uint64_t ThreadManager::RegisterLocked(NotiReceiver receiver) {
    func = receiver;
    for (Registered& r : m_receivers) {
        // A receiver that is still attached keeps its number, so its earlier jobs go on reporting
        // to it. With A as 1 and B as 2, a further job of A is again 1; after RmEvent, A comes
        // back as 3.
        if (r.receiver.SameAs(receiver)) {
            r.receiver = std::move(receiver);
            return r.owner;
        }
    }
    // Numbers start at 1, which keeps 0 free: CancelClientsLocked reads it as every client, and in
    // Notify it matches no receiver.
    const uint64_t owner = m_nextOwner++;
    m_receivers.push_back({std::move(receiver), owner});
    return owner;
}

void ThreadManager::AddEvent(const ThreadEvent& ev, NotiReceiver receiver) {
    const bool bFast = DeploymentSettings::Get().fastUpdate && ev.Key == NotiConst::UPDATE_DOWNLOAD;
    // The fast setting wins over the load type. Keys other than UPDATE_DOWNLOAD go to the queue
    // whatever the load type is.
    if (AppConst::LoadType != 1 && !bFast && ev.Key == NotiConst::UPDATE_DOWNLOAD) {
        uint64_t owner;
        {
            std::lock_guard<std::mutex> lock(m_funcLock);
            owner = RegisterLocked(std::move(receiver));
        }
        std::string url = ev.Param(0);
        SetCurrDownFile(ev.Param(1));
        // One main-thread download runs at a time; a new one ends the one before it. The routine
        // takes its arguments by value because it goes on in later frames, when ev may be gone.
        StopMainThreadDownload();
        curCo = StartRoutine(MainThreadDownload(std::move(url), ExpectedFile::FromText(ev.Param(2), ev.Param(3)), owner));
        return;
    }
    // Registering and queueing share one hold of m_lockObject. RmEvent takes the same lock, so it
    // meets both the receiver and its job or neither of them.
    std::lock_guard<std::mutex> lock(m_lockObject);
    uint64_t owner;
    {
        std::lock_guard<std::mutex> flock(m_funcLock);
        owner = RegisterLocked(std::move(receiver));
    }
    events.push_back({ev, owner, bFast});
    if (!m_bThreadSlot) StartThreadLocked();
    m_wake.notify_all();
    // While fast jobs run, the thread sleeps in the set's poll and not on m_wake, so the set needs
    // a wake-up of its own.
    if (m_set) m_set->Wake();
}

void ThreadManager::RmEvent(const ThreadEvent* /*ev*/, const NotiReceiver& receiver) {
    std::lock_guard<std::mutex> lock(m_lockObject);
    uint64_t owner = 0;
    {
        std::lock_guard<std::mutex> flock(m_funcLock);
        auto it = std::find_if(m_receivers.begin(), m_receivers.end(),
                               [&](const Registered& r) { return r.receiver.SameAs(receiver); });
        if (it == m_receivers.end()) return;
        owner = it->owner;
        // Taking m_funcLock waits for a background call in progress, and after the erase Notify no
        // longer finds the receiver. The lock is released before the cancelling below, since a
        // cancel waits for a running notification that may itself want m_funcLock.
        m_receivers.erase(it);
        if (func && func.SameAs(receiver)) func = {};
    }
    std::erase_if(events, [owner](const Job& j) { return j.owner == owner; });
    CancelClientsLocked(owner);
    if (m_set) m_set->Cancel(owner);
}

void ThreadManager::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        events.clear();
        CancelClientsLocked(0);
        if (m_set) m_set->CancelAll();
    }
    StopMainThreadDownload();
}

void ThreadManager::CancelClientsLocked(uint64_t owner) {
    if (curClient.transfer && (owner == 0 || curClient.owner == owner)) {
        curClient.transfer->Cancel();  // waits for a notification in progress; none follows
        // Destroying the client would join its thread while m_lockObject is held, so it is set
        // aside until ReapClientsLocked finds it finished.
        m_retiredClients.push_back(std::move(curClient));
        curClient = {};
    }
    // Transfers that a newer job replaced may still be running in this list. The client retired
    // just above is in it too and gets Cancel a second time.
    for (Client& c : m_retiredClients)
        if (owner == 0 || c.owner == owner) c.transfer->Cancel();
}

void ThreadManager::ReapClientsLocked() {
    std::erase_if(m_retiredClients, [](const Client& c) { return c.transfer->IsFinished(); });
}

void ThreadManager::OnSyncEvent(const NotiData& data) {
    uint64_t owner = 0;
    {
        std::lock_guard<std::mutex> lock(m_funcLock);
        for (const Registered& r : m_receivers)
            if (func && r.receiver.SameAs(func)) owner = r.owner;
    }
    // Called with m_funcLock released, because Notify locks it again and a std::mutex cannot be
    // taken twice by one thread. With no match the owner stays 0 and just the facade hears of it.
    Notify(owner, data);
}

void ThreadManager::Notify(uint64_t owner, const NotiData& data) {
    auto find = [&]() -> const NotiReceiver* {
        for (const Registered& r : m_receivers)
            if (r.owner == owner) return &r.receiver;
        return nullptr;
    };
    // On the main thread the receiver is copied and called without the lock, so it may call
    // AddEvent or RmEvent from within. On other threads the lock is held through the call, which
    // is what makes RmEvent wait for it.
    if (std::this_thread::get_id() == m_mainThread) {
        NotiReceiver receiver;
        {
            std::lock_guard<std::mutex> lock(m_funcLock);
            if (const NotiReceiver* r = find()) receiver = *r;
        }
        if (receiver) receiver.fn(data);
    } else {
        std::lock_guard<std::mutex> lock(m_funcLock);
        if (const NotiReceiver* r = find()) r->fn(data);
    }
    if (_AppFacade) _AppFacade->SendMessageCommand(data.evName, &data);  // no dispatch behind it
}

// --- Worker thread -------------------------------------------------------------------------

void ThreadManager::ThreadLoop() {
    for (;;) {
        bool bFastJobs = false;
        {
            std::unique_lock<std::mutex> lock(m_lockObject);
            if (!events.empty()) {
                waitCnt = 0;
                ReapClientsLocked();
                Job job = std::move(events.front());
                events.pop_front();
                if (job.bFast) {
                    // The set has to exist before PullFastJobsLocked uses it. The job goes back to
                    // the front so that it reaches the set in queue order with the other fast
                    // jobs.
                    EnsureTransferSetLocked();
                    events.push_front(std::move(job));
                    PullFastJobsLocked();
                    bFastJobs = true;
                } else {
                    RunJobLocked(std::move(job));
                }
            }
        }
        // Runs without m_lockObject: the call lasts until the set has drained, and the function it
        // calls between polls takes that lock.
        if (bFastJobs) RunTransferSet();
        {
            std::unique_lock<std::mutex> lock(m_lockObject);
            // A new job or the manager's end cuts the pause short.
            m_wake.wait_for(lock, std::chrono::milliseconds(s_passMillis.load()), [this] { return bOut.load() || !events.empty(); });
        }
        // Taking a job or hearing of progress sets the count to 0, so a long transfer keeps the
        // thread alive. With pauses of 100 ms the 81st quiet pass comes after about 8 s.
        if (++waitCnt > IDLE_PASSES) {
            std::unique_lock<std::mutex> lock(m_lockObject);
            // The queue is looked at again under the lock, and the slot is given up in the same
            // hold. A job added just before keeps the thread going; one added just after finds the
            // slot free and starts a new thread.
            if (events.empty()) {
                m_bThreadSlot = false;
                lock.unlock();
                engine::Log::Info("-----------quite thread------");
                return;
            }
        }
        if (bOut) return;
    }
}

void ThreadManager::RunJobLocked(Job job) {
    if (job.ev.Key == NotiConst::UPDATE_EXTRACT)
        Notify(job.owner, NotiData(NotiConst::UPDATE_DOWNLOAD, {}));
    else if (job.ev.Key == NotiConst::UPDATE_DOWNLOAD)
        OnDownloadFile(job);
    // other keys are dropped
}

void ThreadManager::EnsureTransferSetLocked() {
    if (m_set) return;
    TransferSet::Limits limits;
    // The limits are read once, when the first fast job arrives. The set is kept until OnDestroy,
    // so a setting changed later does not reach it.
    limits.concurrency = DeploymentSettings::Get().downloadConcurrency;
    // The seed's watch gives up after 8 s below MinNetSpeed bytes per 0.1 s check; each
    // transfer of the set is held to the same rate on its own.
    limits.lowSpeedBytes = std::max(1L, 10L * AppConst::MinNetSpeed);
    // The factor 10 above turns a rate per 0.1 s into one per second: a MinNetSpeed of 5 gives 50
    // bytes. The floor of 1 matters because curl takes a limit of 0 as no limit.
    limits.lowSpeedSeconds = 8;
    TransferSet::Events ev;
    // Called on the download thread from within curl's write callback, so a slow receiver holds up
    // the other transfers of the set. The done notification comes from a finisher thread, a
    // failure from either.
    ev.progress = [this](const TransferSet::Job& j, int64_t received, int64_t /*total*/, int64_t millis) {
        waitCnt = 0;
        NotiData d(NotiConst::UPDATE_PROGRESS, ProgressWord::Make(received, ElapsedForSpeed(received, millis)));
        d.evFile = j.path;
        Notify(j.owner, d);
    };
    ev.done = [this](const TransferSet::Job& j, int64_t /*received*/) {
        NotiData d(NotiConst::UPDATE_DOWNLOAD, j.path);
        d.evFile = j.path;
        Notify(j.owner, d);
    };
    ev.failed = [this](const TransferSet::Job& j, const std::string& error) {
        engine::Log::Warning("Download Error:" + error + " " + j.url);
        NotiData d(NotiConst::UPDATE_FAILED, error);
        d.evFile = j.path;
        Notify(j.owner, d);
    };
    m_set = std::make_unique<TransferSet>(limits, std::move(ev));
}

void ThreadManager::PullFastJobsLocked() {
    for (auto it = events.begin(); it != events.end();) {
        if (it->bFast) {
            SetCurrDownFile(it->ev.Param(1));
            m_set->Add({it->ev.Param(0), it->ev.Param(1), ExpectedFile::FromText(it->ev.Param(2), it->ev.Param(3)), it->owner});
            it = events.erase(it);
        } else if (it->ev.Key == NotiConst::UPDATE_EXTRACT || it->ev.Key != NotiConst::UPDATE_DOWNLOAD) {
            // The job is moved out before erase destroys its place in the queue. It runs here so
            // that an extract need not wait until the set's downloads are over.
            Job job = std::move(*it);
            it = events.erase(it);
            RunJobLocked(std::move(job));
        } else {
            ++it;  // a single download waits for the set to drain
        }
    }
}

void ThreadManager::RunTransferSet() {
    TransferSet* set;
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        set = m_set.get();  // lives until OnDestroy, which joins this thread first
    }
    set->Run([this] { return bOut.load(); },
             [this] {
                 std::lock_guard<std::mutex> lock(m_lockObject);
                 // Counts as activity even when no bytes arrive, so the idle count starts from 0
                 // when the set has drained.
                 waitCnt = 0;
                 PullFastJobsLocked();
             });
}

void ThreadManager::OnDownloadFile(const Job& job) {
    const std::string url = job.ev.Param(0);
    const std::string file = job.ev.Param(1);
    const uint64_t owner = job.owner;
    SetCurrDownFile(file);
    // The transfer before this one is not cancelled: it runs on in the retired list and still
    // reports under its own file and owner.
    if (curClient.transfer) m_retiredClients.push_back(std::move(curClient));
    auto client = std::make_unique<HttpFileDownload>(url, file, ExpectedFile::FromText(job.ev.Param(2), job.ev.Param(3)));
    sw.Start();
    // The callback holds copies of file and owner, since the job is gone by the time it runs.
    // m_lockObject is held until curClient is set, so a cancel cannot miss a transfer that has
    // just started.
    client->Start([this, file, owner](const HttpFileDownload::Progress& p) { OnTransferProgress(p, file, owner); },
                  [url](const std::string& error) { engine::Log::Warning("Download Error:" + error + " " + url); });
    curClient = {std::move(client), owner};
}

void ThreadManager::OnTransferProgress(const HttpFileDownload::Progress& p, const std::string& file, uint64_t owner) {
    if (bOut) return;
    NotiData progress(NotiConst::UPDATE_PROGRESS, ProgressWord::Make(p.received, ElapsedForSpeed(p.received, sw.ElapsedMillis())));
    progress.evFile = file;
    Notify(owner, progress);
    waitCnt = 0;
    // Complete when the whole announced length has arrived; a server that announces no length
    // (chunked transfer) completes when the transfer ends without error.
    bool bComplete = p.total >= 0 ? (p.percent == 100 && p.received == p.total) : p.bEnded;
    if (bComplete) {
        // Start leaves a running watch alone, so without this the next file's speed would be
        // measured from this file's start. A total of 1000 with 999 received does not get here,
        // whatever the percentage says.
        sw.Reset();
        // The transfer's own file: equal to the latest started download unless a newer job
        // replaced this transfer, whose completion must not be taken for the newer file's.
        NotiData done(NotiConst::UPDATE_DOWNLOAD, file);
        done.evFile = file;
        Notify(owner, done);
    }
}

// --- Main-thread path ----------------------------------------------------------------------

void ThreadManager::SetCurrDownFile(std::string file) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    currDownFile = std::move(file);
}

std::string ThreadManager::CurrDownFile() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    // Hands out a copy, because another thread may replace the name as soon as the lock is
    // released.
    return currDownFile;
}

// curCo, wr and isLoading have no lock. They belong to the main thread, and so does any call that
// gets here.
void ThreadManager::StopMainThreadDownload() {
    if (curCo) StopRoutine(curCo);
    curCo = {};
#ifdef KESTREL_HAS_WEBREQUEST
    if (wr && isLoading) wr->Abort();
#endif
    isLoading = false;
}

engine::Routine ThreadManager::MainThreadDownload(std::string url, ExpectedFile expect, uint64_t owner) {
    m_mainOwner = owner;
#ifdef KESTREL_HAS_WEBREQUEST
    startTime = engine::Time::GetTime();
    tick = startTime;
    isLoading = false;
    if (wr) {
        wr->Release();
        wr.reset();
    }
    wr = engine::WebRequest::Get(url);
    wr->SetTimeout(0);
    // Update switches the component off when nothing is loading; it has to be on again for
    // progress to be sampled.
    SetEnabled(true);
    isLoading = true;
    wr->Send();
    // The routine keeps its own reference, so the request it waits for and reads stays the same
    // one even if wr is replaced.
    auto request = wr;
    co_await engine::WaitFor(request);
    isLoading = false;
    if (!request->HasError()) {
        std::string file = CurrDownFile();
        std::string error;
        // The expected MD5 and size go in with the data; when the write is refused or fails, the
        // routine ends without a completion notification.
        if (!AtomicFile::Write(file, request->GetData(), &error, expect)) {
            engine::Log::Warning("Download Error:" + error + " " + url);
            co_return;
        }
        NotiData done(NotiConst::UPDATE_DOWNLOAD, file);
        done.evFile = file;
        Notify(owner, done);
    } else {
        engine::Log::Warning("Download Error:" + request->GetError());
    }
#else
    engine::Log::Error("Download Error:no web request on this engine " + url);
    co_return;
#endif
}

void ThreadManager::Update() {
#ifdef KESTREL_HAS_WEBREQUEST
    if (wr && isLoading) {
        double now = engine::Time::GetTime();
        // The gap is counted from the last sample and checked once per frame: with frames of 40 ms
        // a sample falls on every third one, after 120 ms.
        if (now - tick > SAMPLE_SECONDS) {
            tick = now;
            const auto bytes = static_cast<int64_t>(wr->GetDownloadedBytes());
            // The time runs from the start of the download, not from the last sample, so the speed
            // is an average: at 2.5 s the word carries 2500 ms.
            const auto millis = ElapsedForSpeed(bytes, static_cast<int64_t>((now - startTime) * 1000.0));
            NotiData progress(NotiConst::UPDATE_PROGRESS, ProgressWord::Make(bytes, millis));
            progress.evFile = CurrDownFile();
            Notify(m_mainOwner, progress);
        }
        return;
    }
#endif
    SetEnabled(false);
}

// --- Inspection ----------------------------------------------------------------------------

bool ThreadManager::HasThread() {
    std::lock_guard<std::mutex> lock(m_lockObject);
    // True from Awake on, even before Start has launched the thread, and false once the thread has
    // quit for idleness.
    return m_bThreadSlot;
}

bool ThreadManager::HasReceiver() {
    std::lock_guard<std::mutex> lock(m_funcLock);
    return !m_receivers.empty();
}

size_t ThreadManager::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_lockObject);
    // Jobs already handed to the set or to a running transfer have left the queue and are not
    // counted.
    return events.size();
}

}  // namespace kestrel
