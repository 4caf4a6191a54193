#include "update/ThreadManager.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "update/AtomicFile.h"
#include "update/ProgressWord.h"
#include "boot/AppConst.h"

#if __has_include("engine/WebRequest.h")
#include "engine/WebRequest.h"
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
    return std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
}

// --- Life cycle ----------------------------------------------------------------------------

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() {
    // OnDestroy normally did this; a manager that never woke up still owns nothing running.
    bOut = true;
    m_wake.notify_all();
    if (thread.joinable()) thread.join();
}

void ThreadManager::Awake() {
    m_mainThread = std::this_thread::get_id();
    m_workProbe = engine::Engine::Current().AddWorkProbe([this] {
        std::lock_guard<std::mutex> lock(m_lockObject);
        return !events.empty() || (curClient && !curClient->IsFinished());
    });
    _AppFacade = GetFacade();
    // The thread is created now and started with the component.
    std::lock_guard<std::mutex> lock(m_lockObject);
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
    std::vector<std::unique_ptr<HttpFileDownload>> clients;
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        if (curClient) clients.push_back(std::move(curClient));
        for (auto& c : m_retiredClients) clients.push_back(std::move(c));
        m_retiredClients.clear();
        events.clear();
    }
    m_wake.notify_all();
    for (auto& c : clients) c->Cancel();
    clients.clear();  // joins the transfer threads
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> lock(m_funcLock);
        func = {};
    }
}

void ThreadManager::StartThreadLocked() {
    if (thread.joinable()) thread.join();  // a thread that quit for idleness; it needs no lock to end
    m_bThreadSlot = true;
    m_bThreadStarted = true;
    waitCnt = 0;
    thread = std::thread([this] { ThreadLoop(); });
}

// --- Submitting and detaching --------------------------------------------------------------

void ThreadManager::AddEvent(const ThreadEvent& ev, NotiReceiver receiver) {
    if (AppConst::LoadType != 1 && ev.Key == NotiConst::UPDATE_DOWNLOAD) {
        {
            std::lock_guard<std::mutex> lock(m_funcLock);
            func = std::move(receiver);
        }
        std::string url = ev.Param(0);
        SetCurrDownFile(ev.Param(1));
        StopMainThreadDownload();
        curCo = StartRoutine(MainThreadDownload(std::move(url), ExpectedFile::FromText(ev.Param(2), ev.Param(3))));
        return;
    }
    std::lock_guard<std::mutex> lock(m_lockObject);
    {
        std::lock_guard<std::mutex> flock(m_funcLock);
        func = std::move(receiver);
    }
    events.push_back(ev);
    if (!m_bThreadSlot) StartThreadLocked();
    m_wake.notify_all();
}

void ThreadManager::RmEvent(const ThreadEvent* /*ev*/, const NotiReceiver& receiver) {
    std::lock_guard<std::mutex> lock(m_lockObject);
    {
        std::lock_guard<std::mutex> flock(m_funcLock);
        if (!func || !func.SameAs(receiver)) return;
        func = {};
    }
    events.clear();
    CancelClientLocked();
}

void ThreadManager::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_lockObject);
        events.clear();
        CancelClientLocked();
    }
    StopMainThreadDownload();
}

void ThreadManager::CancelClientLocked() {
    if (!curClient) return;
    curClient->Cancel();  // waits for a notification in progress; none follows
    m_retiredClients.push_back(std::move(curClient));
}

void ThreadManager::ReapClientsLocked() {
    std::erase_if(m_retiredClients, [](const std::unique_ptr<HttpFileDownload>& c) { return c->IsFinished(); });
}

void ThreadManager::OnSyncEvent(const NotiData& data) {
    if (std::this_thread::get_id() == m_mainThread) {
        NotiReceiver receiver;
        {
            std::lock_guard<std::mutex> lock(m_funcLock);
            receiver = func;
        }
        if (receiver) receiver.fn(data);
    } else {
        std::lock_guard<std::mutex> lock(m_funcLock);
        if (func) func.fn(data);
    }
    if (_AppFacade) _AppFacade->SendMessageCommand(data.evName, &data);  // no dispatch behind it
}

// --- Worker thread -------------------------------------------------------------------------

void ThreadManager::ThreadLoop() {
    for (;;) {
        bool bHasEvent;
        {
            std::lock_guard<std::mutex> lock(m_lockObject);
            bHasEvent = !events.empty();
        }
        if (bHasEvent) {
            waitCnt = 0;
            std::lock_guard<std::mutex> lock(m_lockObject);
            ReapClientsLocked();
            if (!events.empty()) {
                ThreadEvent ev = std::move(events.front());
                events.pop_front();
                if (ev.Key == NotiConst::UPDATE_EXTRACT)
                    OnExtractCommand();
                else if (ev.Key == NotiConst::UPDATE_DOWNLOAD)
                    OnDownloadFile(ev);
                // other keys are dropped
            }
        }
        {
            std::unique_lock<std::mutex> lock(m_lockObject);
            // A new job or the manager's end cuts the pause short.
            m_wake.wait_for(lock, std::chrono::milliseconds(s_passMillis.load()), [this] { return bOut.load() || !events.empty(); });
        }
        if (++waitCnt > IDLE_PASSES) {
            std::unique_lock<std::mutex> lock(m_lockObject);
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

void ThreadManager::OnExtractCommand() { OnSyncEvent(NotiData(NotiConst::UPDATE_DOWNLOAD, {})); }

void ThreadManager::OnDownloadFile(const ThreadEvent& ev) {
    const std::string url = ev.Param(0);
    const std::string file = ev.Param(1);
    SetCurrDownFile(file);
    if (curClient) m_retiredClients.push_back(std::move(curClient));
    auto client = std::make_unique<HttpFileDownload>(url, file, ExpectedFile::FromText(ev.Param(2), ev.Param(3)));
    sw.Start();
    client->Start([this, file](const HttpFileDownload::Progress& p) { OnTransferProgress(p, file); },
                  [url](const std::string& error) { engine::Log::Warning("Download Error:" + error + " " + url); });
    curClient = std::move(client);
}

void ThreadManager::OnTransferProgress(const HttpFileDownload::Progress& p, const std::string& file) {
    if (bOut) return;
    OnSyncEvent(NotiData(NotiConst::UPDATE_PROGRESS, ProgressWord::Make(p.received, ElapsedForSpeed(p.received, sw.ElapsedMillis()))));
    waitCnt = 0;
    // Complete when the whole announced length has arrived; a server that announces no length
    // (chunked transfer) completes when the transfer ends without error.
    bool bComplete = p.total >= 0 ? (p.percent == 100 && p.received == p.total) : p.bEnded;
    if (bComplete) {
        sw.Reset();
        // The transfer's own file: equal to the latest started download unless a newer job
        // replaced this transfer, whose completion must not be taken for the newer file's.
        OnSyncEvent(NotiData(NotiConst::UPDATE_DOWNLOAD, file));
    }
}

// --- Main-thread path ----------------------------------------------------------------------

void ThreadManager::SetCurrDownFile(std::string file) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    currDownFile = std::move(file);
}

std::string ThreadManager::CurrDownFile() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return currDownFile;
}

void ThreadManager::StopMainThreadDownload() {
    if (curCo) StopRoutine(curCo);
    curCo = {};
#ifdef KESTREL_HAS_WEBREQUEST
    if (wr && isLoading) wr->Abort();
#endif
    isLoading = false;
}

engine::Routine ThreadManager::MainThreadDownload(std::string url, ExpectedFile expect) {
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
    SetEnabled(true);
    isLoading = true;
    wr->Send();
    auto request = wr;
    co_await engine::WaitFor(request);
    isLoading = false;
    if (!request->HasError()) {
        std::string file = CurrDownFile();
        std::string error;
        if (!AtomicFile::Write(file, request->GetData(), &error, expect)) {
            engine::Log::Warning("Download Error:" + error + " " + url);
            co_return;
        }
        OnSyncEvent(NotiData(NotiConst::UPDATE_DOWNLOAD, file));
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
        if (now - tick > SAMPLE_SECONDS) {
            tick = now;
            const auto bytes = static_cast<int64_t>(wr->GetDownloadedBytes());
            const auto millis = ElapsedForSpeed(bytes, static_cast<int64_t>((now - startTime) * 1000.0));
            OnSyncEvent(NotiData(NotiConst::UPDATE_PROGRESS, ProgressWord::Make(bytes, millis)));
        }
        return;
    }
#endif
    SetEnabled(false);
}

// --- Inspection ----------------------------------------------------------------------------

bool ThreadManager::HasThread() {
    std::lock_guard<std::mutex> lock(m_lockObject);
    return m_bThreadSlot;
}

bool ThreadManager::HasReceiver() {
    std::lock_guard<std::mutex> lock(m_funcLock);
    return static_cast<bool>(func);
}

size_t ThreadManager::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_lockObject);
    return events.size();
}

}  // namespace kestrel
