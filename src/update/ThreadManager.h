#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Routine.h"
#include "facades/Manager.h"
#include "update/HttpFileDownload.h"
#include "update/NotiData.h"
#include "update/ThreadEvent.h"
#include "update/TransferSet.h"

namespace engine {
class WebRequest;
}

namespace kestrel {

// The receiver of the download service's notifications: a target object and one of its
// methods. Two receivers are the same when both the object and the method are.
//
//     NotiReceiver::Bind<UpdateWorker, &UpdateWorker::OnThreadCompleted>(this)
struct NotiReceiver {
    const void* target = nullptr;
    const void* method = nullptr;  // one tag per bound method
    std::function<void(const NotiData&)> fn;

    template <class T, void (T::*M)(const NotiData&)>
    static NotiReceiver Bind(T* object) {
        static const char tag = 0;
        return {object, &tag, [object](const NotiData& d) { (object->*M)(d); }};
    }
    explicit operator bool() const { return static_cast<bool>(fn); }
    bool SameAs(const NotiReceiver& o) const { return target == o.target && method == o.method; }
};

// The facade's download service: file downloads for the update workers and for
// script-requested loads, with progress and completion reported as NotiData to the receiver
// that asked for each job: the game update and a script's LoadFile running at once each hear
// of their own files only.
//
// Three transfer paths:
//   fast update    ("fastUpdate" deployment setting) every job goes to the download thread's
//                  TransferSet, which runs up to "downloadConcurrency" transfers at once;
//   load type 1    (the default) jobs queue up for the download thread, which starts one file
//                  transfer per job (HttpFileDownload); notifications come from its thread;
//   other          downloads run on the main thread as a routine over the engine's web
//                  request, and progress is sampled once per frame, at most every 0.1 s.
//
// The download thread sleeps 100 ms per pass and quits after 81 idle passes; the next job
// starts a new one.
//
// Locks: m_lockObject guards the queue, the thread slot and the transfers; m_funcLock guards
// the receivers and is held while a background context calls one, so once RmEvent has returned
// the receiver it named is never called again and may be destroyed. Each registration gets an
// owner number of its own, and every job carries it: a receiver that detaches and registers
// again never hears of the jobs of its earlier registration. Lock order: m_lockObject before
// m_funcLock; a transfer's notification lock before m_funcLock; m_funcLock is never held while
// a transfer is cancelled. Receivers called from a background context must only store results
// (atomics or their own lock) and must not call back into the manager.
class ThreadManager : public Manager {
    KESTREL_COMPONENT(ThreadManager, Manager)

public:
    static constexpr int IDLE_PASSES = 80;        // quits when the idle counter exceeds this
    static constexpr int PASS_MILLIS = 100;       // pause per pass of the worker thread
    static constexpr double SAMPLE_SECONDS = 0.1;  // main-thread progress sampling

    ThreadManager();
    ~ThreadManager() override;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eUpdate; }

    // Queues a job; func hears of it (and of its other jobs).
    void AddEvent(const ThreadEvent& ev, NotiReceiver func);
    // ev is ignored. Detaches func: drops its queued jobs and cancels its transfers in flight.
    // Other receivers and their jobs go on; a receiver that is not attached changes nothing.
    void RmEvent(const ThreadEvent* ev, const NotiReceiver& func);
    // Clears the queue and cancels every transfer (the receivers stay), then stops the
    // main-thread download.
    void Clear();
    // A notification for the receiver of the latest AddEvent, then the facade.
    void OnSyncEvent(const NotiData& data);

    // Tests shorten the worker thread's pause (and with it the idle time-out).
    static void SetPassMillis(int millis) { s_passMillis = millis; }


    // Inspection (tests, diagnostics).
    bool HasThread();
    bool HasReceiver();
    size_t QueuedCount();
    std::string CurrDownFile();

private:
    // A queued job: the event and the registration of the receiver that asked for it.
    struct Job {
        ThreadEvent ev;
        uint64_t owner = 0;
        bool bFast = false;  // for the TransferSet
    };
    struct Client {
        std::unique_ptr<HttpFileDownload> transfer;
        uint64_t owner = 0;
    };
    struct Registered {
        NotiReceiver receiver;
        uint64_t owner = 0;
    };

    void StartThreadLocked();
    void ThreadLoop();
    void RunJobLocked(Job job);
    void RunTransferSet();
    void PullFastJobsLocked();
    void EnsureTransferSetLocked();
    void OnDownloadFile(const Job& job);
    void OnTransferProgress(const HttpFileDownload::Progress& p, const std::string& file, uint64_t owner);
    void CancelClientsLocked(uint64_t owner);  // 0: every client
    void ReapClientsLocked();
    void SetCurrDownFile(std::string file);
    // Registers func (m_funcLock held) and returns the owner number of its jobs.
    uint64_t RegisterLocked(NotiReceiver func);
    // A notification for the registration owner (nobody when it has detached), then the facade.
    void Notify(uint64_t owner, const NotiData& data);
    engine::Routine MainThreadDownload(std::string url, ExpectedFile expect, uint64_t owner);
    void StopMainThreadDownload();

    // Elapsed time of the current file transfer; resumed at each start, reset at completion.
    class Stopwatch {
    public:
        void Start();
        void Reset();
        int64_t ElapsedMillis();

    private:
        std::mutex m_mutex;
        bool m_bRunning = false;
        std::chrono::steady_clock::duration m_elapsed{};
        std::chrono::steady_clock::time_point m_started;
    };

    static inline std::atomic<int> s_passMillis{PASS_MILLIS};


    Stopwatch sw;
    std::mutex m_fileLock;
    std::string currDownFile;
    std::atomic<bool> bOut{false};
    std::atomic<int> waitCnt{0};

    std::mutex m_lockObject;
    std::condition_variable m_wake;  // cuts a pass's sleep short when the manager goes away
    std::deque<Job> events;
    bool m_bThreadSlot = false;      // "thread is not null": created, running or about to run
    bool m_bThreadStarted = false;
    std::thread thread;
    Client curClient;
    std::vector<Client> m_retiredClients;  // still to be joined
    std::unique_ptr<TransferSet> m_set;    // the fast update's transfers; made at its first job

    std::mutex m_funcLock;
    NotiReceiver func;                     // the latest AddEvent's receiver (OnSyncEvent)
    std::vector<Registered> m_receivers;
    uint64_t m_nextOwner = 1;
    uint64_t m_mainOwner = 0;              // the main-thread download's registration
    std::thread::id m_mainThread;
    int m_workProbe = -1;  // the engine's view of transfers in flight
    std::shared_ptr<AppFacade> _AppFacade;  // the owner, taken at creation (may be absent)

    // Main-thread path.
    std::shared_ptr<engine::WebRequest> wr;
    bool isLoading = false;
    double tick = 0;
    double startTime = 0;
    engine::RoutineHandle curCo;
};

}  // namespace kestrel
