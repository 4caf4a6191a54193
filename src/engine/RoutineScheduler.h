#pragma once
#include <cstdint>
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

struct RoutineState {
    RoutineScheduler* scheduler = nullptr;
    Routine::Handle handle;
    Behaviour* owner = nullptr;
    std::shared_ptr<ObjectLife> ownerLife;

    WaitKind wait = WaitKind::eNone;
    double until = 0;               // game or real time, by kind
    uint64_t requestedFrame = 0;    // frame in which the wait began
    bool bRequestedAtEndOfFrame = false;
    std::function<bool()> predicate;
    std::shared_ptr<AsyncOperation> op;

    std::shared_ptr<RoutineState> child;   // the routine this one waits for
    std::weak_ptr<RoutineState> parent;    // the routine waiting for this one

    bool bRunning = false;  // inside resume(): its frame must not be destroyed now
    bool bStopRequested = false;
    bool bFinished = false;
};

// Keeps every started routine and invoke of an engine, and resumes them at the frame phases
// their waits name. Routines resume in the order in which they were started.
class RoutineScheduler {
public:
    explicit RoutineScheduler(const Clock& clock) : m_clock(clock) {}
    ~RoutineScheduler();

    std::shared_ptr<RoutineState> Start(Behaviour* owner, Routine routine);
    // Starts a child under the parent's owner; returns false when it finished synchronously.
    bool StartChild(Routine child, RoutineState& parent);

    void Stop(const std::shared_ptr<RoutineState>& state);
    void StopAllOf(const Behaviour* owner);

    // Phases called by the frame loop.
    void ResumeFixedStep();
    void ResumeFramePhase();  // seconds, next frame, predicates, operations; invokes
    void ResumeEndOfFrame();

    void Invoke(Behaviour* owner, std::string name, std::function<void()> fn, double delay, double rate);
    void CancelInvoke(const Behaviour* owner, const std::string* name);
    bool IsInvoking(const Behaviour* owner, const std::string* name) const;
    void ForgetOwner(const Behaviour* owner);  // routines and invokes of a destroyed owner

    size_t RunningCount() const;
    uint64_t CurrentFrame() const;
    bool InEndOfFramePhase() const { return m_bInEndOfFrame; }
    const Clock& GetClock() const { return m_clock; }

private:
    struct InvokeEntry {
        Behaviour* owner;
        std::shared_ptr<ObjectLife> ownerLife;
        std::string name;
        std::function<void()> fn;
        double next;
        double rate;
        bool bCancelled = false;
    };

    void Resume(const std::shared_ptr<RoutineState>& state);
    void Finish(const std::shared_ptr<RoutineState>& state);
    void Destroy(RoutineState& state);
    bool IsDue(const RoutineState& s) const;
    void Compact();

    const Clock& m_clock;
    std::vector<std::shared_ptr<RoutineState>> m_routines;
    std::vector<std::unique_ptr<InvokeEntry>> m_invokes;
    bool m_bInEndOfFrame = false;
};

}  // namespace engine
