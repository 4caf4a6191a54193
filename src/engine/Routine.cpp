#include "engine/Routine.h"

#include "engine/Clock.h"
#include "engine/RoutineScheduler.h"

namespace engine {

namespace {
RoutineState& StateOf(Routine::Handle h) { return *h.promise().state; }

void BeginWait(RoutineState& s, WaitKind kind) {
    s.wait = kind;
    s.requestedFrame = s.scheduler->CurrentFrame();
    s.bRequestedAtEndOfFrame = s.scheduler->InEndOfFramePhase();
    s.predicate = nullptr;
    s.op.reset();
}
}  // namespace

bool Routine::ChildAwaiter::await_suspend(Handle parent) {
    RoutineState& s = StateOf(parent);
    return s.scheduler->StartChild(std::move(child), s);
}

void WaitForSeconds::await_suspend(Routine::Handle h) const {
    RoutineState& s = StateOf(h);
    BeginWait(s, WaitKind::eGameSeconds);
    s.until = s.scheduler->GetClock().GetTime() + seconds;
}

void WaitForSecondsRealtime::await_suspend(Routine::Handle h) const {
    RoutineState& s = StateOf(h);
    BeginWait(s, WaitKind::eRealSeconds);
    s.until = s.scheduler->GetClock().GetRealtimeSinceStartup() + seconds;
}

void NextFrame::await_suspend(Routine::Handle h) const { BeginWait(StateOf(h), WaitKind::eNextFrame); }

void WaitForEndOfFrame::await_suspend(Routine::Handle h) const { BeginWait(StateOf(h), WaitKind::eEndOfFrame); }

void WaitForFixedUpdate::await_suspend(Routine::Handle h) const { BeginWait(StateOf(h), WaitKind::eFixedStep); }

void WaitUntil::await_suspend(Routine::Handle h) const {
    RoutineState& s = StateOf(h);
    BeginWait(s, WaitKind::ePredicate);
    s.predicate = predicate;
}

void WaitFor::await_suspend(Routine::Handle h) const {
    RoutineState& s = StateOf(h);
    BeginWait(s, WaitKind::eOperation);
    s.op = op;
}

bool RoutineHandle::IsRunning() const {
    auto s = m_state.lock();
    return s && !s->bFinished && !s->bStopRequested;
}

}  // namespace engine
