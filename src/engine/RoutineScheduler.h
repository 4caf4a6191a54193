#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace engine {

class Behaviour;
class Clock;
class RoutineScheduler;

struct RoutineState : std::enable_shared_from_this<RoutineState> {
    RoutineScheduler* scheduler = nullptr;
    Routine::Handle handle;
    Behaviour* owner = nullptr;  // null once the owner let go of it
    uint64_t seq = 0;            // start order: routines due together resume in this order
    size_t liveSlot = SIZE_MAX;
    size_t ownerSlot = SIZE_MAX;

    WaitKind wait = WaitKind::eNone;
    uint32_t waitGen = 0;         // bumped per wait; queue entries of older waits are stale
    double until = 0;             // game or real time, by kind
    uint64_t requestedFrame = 0;  // frame in which the wait began
    std::function<bool()> predicate;
    std::shared_ptr<AsyncOperation> op;

    std::shared_ptr<RoutineState> child;  // the routine this one waits for
    std::weak_ptr<RoutineState> parent;   // the routine waiting for this one
    std::exception_ptr childError;        // rethrown in the parent at its co_await

    bool bRunning = false;  // inside resume(): its frame must not be destroyed now
    bool bStopRequested = false;
    bool bFinished = false;
};

// Keeps every started routine and invoke of an engine and resumes them at the frame phases
// their waits name. Waiting routines sit in one queue per kind of wait (timers in heaps by due
// time), so a frame costs nothing for routines that are not due. Routines due in the same
// phase resume in the order in which they were started. A wait never ends in the frame phase
// in which it began: `co_await WaitForSeconds(0)` resumes in the next frame.
class RoutineScheduler {
public:
    explicit RoutineScheduler(const Clock& clock) : m_clock(clock) {}
    ~RoutineScheduler();
    RoutineScheduler(const RoutineScheduler&) = delete;
    RoutineScheduler& operator=(const RoutineScheduler&) = delete;

    // Runs the routine up to its first wait. owner may be null (then only Stop ends it early).
    std::shared_ptr<RoutineState> Start(Behaviour* owner, Routine routine);
    // Starts a child under the parent's owner; returns false when it finished synchronously.
    bool StartChild(Routine child, RoutineState& parent);

    void Stop(const std::shared_ptr<RoutineState>& state);
    void StopAllOf(const Behaviour* owner);

    // Phases called by the frame loop.
    void ResumeFixedStep();
    void ResumeFramePhase();  // seconds, next frame, predicates, operations; invokes
    void ResumeEndOfFrame();

    // Waits, recorded by the awaitables of Routine.h.
    void WaitGameSeconds(RoutineState& s, double seconds);
    void WaitRealSeconds(RoutineState& s, double seconds);
    void WaitNextFrame(RoutineState& s);
    void WaitEndOfFrame(RoutineState& s);
    void WaitFixedStep(RoutineState& s);
    void WaitPredicate(RoutineState& s, std::function<bool()> predicate);
    void WaitOperation(RoutineState& s, std::shared_ptr<AsyncOperation> op);

    void Invoke(Behaviour* owner, std::string name, std::function<void()> fn, double delay, double rate);
    void CancelInvoke(const Behaviour* owner, const std::string* name);
    bool IsInvoking(const Behaviour* owner, const std::string* name) const;
    void ForgetOwner(const Behaviour* owner);  // routines and invokes of a destroyed owner

    size_t RunningCount() const { return m_live.size(); }
    uint64_t CurrentFrame() const;
    const Clock& GetClock() const { return m_clock; }

private:
    struct Entry {
        std::shared_ptr<RoutineState> state;
        uint32_t gen;
        double until;
    };
    struct InvokeEntry {
        Behaviour* owner;
        std::shared_ptr<ObjectLife> ownerLife;
        std::string name;
        std::function<void()> fn;
        double next;
        double rate;
        bool bCancelled = false;
    };

    std::shared_ptr<RoutineState> Create(Behaviour* owner, Routine routine);
    bool IsCurrent(const Entry& e, WaitKind kind) const;
    bool BeginWait(RoutineState& s, WaitKind kind);
    void PushTimer(std::vector<Entry>& heap, RoutineState& s);
    void TakeDueTimers(std::vector<Entry>& heap, double now, std::vector<Entry>& due);
    void ResumeInStartOrder(std::vector<Entry>& due, WaitKind kind);
    void Resume(const std::shared_ptr<RoutineState>& state);
    void End(const std::shared_ptr<RoutineState>& state);
    void DestroyFrame(RoutineState& state);
    void DetachOwner(RoutineState& state);
    void DropStaleTimers();

    const Clock& m_clock;
    uint64_t m_nextSeq = 1;
    std::vector<std::shared_ptr<RoutineState>> m_live;  // every routine not yet ended
    std::vector<Entry> m_gameTimers, m_realTimers;      // min-heaps by due time
    std::vector<Entry> m_nextFrame, m_endOfFrame, m_fixedStep, m_predicates, m_operations;
    std::vector<Entry> m_due;                           // scratch of the phase being run
    size_t m_staleTimers = 0;
    std::vector<std::unique_ptr<InvokeEntry>> m_invokes;
};

}  // namespace engine
