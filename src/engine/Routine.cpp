/*
 * Connects the awaitables to the scheduler: each await_suspend reaches the routine's state and
 * scheduler through the coroutine promise, so promise().state must be set before the routine first
 * runs.
 */
#include "engine/Routine.h"

#include "engine/RoutineScheduler.h"

namespace engine {

namespace {
RoutineState& StateOf(Routine::Handle h) { return *h.promise().state; }
RoutineScheduler& SchedulerOf(Routine::Handle h) { return *StateOf(h).scheduler; }
}  // namespace

// Stores the parent first, because await_resume looks there for the child's error. False means the
// child has already ended and the parent goes on without suspending.
bool Routine::ChildAwaiter::await_suspend(Handle p) {
    parent = p;
    return SchedulerOf(p).StartChild(std::move(child), StateOf(p));
}

void Routine::ChildAwaiter::await_resume() {
    // An empty child is ready at once, so await_suspend never ran and there is no error to fetch.
    if (!parent) return;
    if (auto error = std::exchange(StateOf(parent).childError, nullptr)) std::rethrow_exception(error);
}

void WaitForSeconds::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitGameSeconds(StateOf(h), seconds); }

void WaitForSecondsRealtime::await_suspend(Routine::Handle h) const {
    SchedulerOf(h).WaitRealSeconds(StateOf(h), seconds);
}

void NextFrame::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitNextFrame(StateOf(h)); }

void WaitForEndOfFrame::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitEndOfFrame(StateOf(h)); }

void WaitForFixedUpdate::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitFixedStep(StateOf(h)); }

void WaitUntil::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitPredicate(StateOf(h), predicate); }

void WaitFor::await_suspend(Routine::Handle h) const { SchedulerOf(h).WaitOperation(StateOf(h), op); }

bool RoutineHandle::IsRunning() const {
    auto s = m_state.lock();
    return s && !s->bFinished && !s->bStopRequested;
}

}  // namespace engine
