#include "engine/RoutineScheduler.h"

#include <algorithm>

#include "engine/Behaviour.h"
#include "engine/Clock.h"
#include "engine/Log.h"

namespace engine {

RoutineScheduler::~RoutineScheduler() {
    for (auto& s : m_routines) Destroy(*s);
}

uint64_t RoutineScheduler::CurrentFrame() const { return m_clock.GetFrameCount(); }

size_t RoutineScheduler::RunningCount() const {
    return std::count_if(m_routines.begin(), m_routines.end(),
                         [](const auto& s) { return !s->bFinished && !s->bStopRequested; });
}

std::shared_ptr<RoutineState> RoutineScheduler::Start(Behaviour* owner, Routine routine) {
    if (!routine.IsValid()) return nullptr;
    auto state = std::make_shared<RoutineState>();
    state->scheduler = this;
    state->owner = owner;
    state->ownerLife = owner ? static_cast<Object*>(owner)->Life() : nullptr;
    state->handle = routine.Release();
    state->handle.promise().state = state.get();
    m_routines.push_back(state);
    Resume(state);
    return state;
}

bool RoutineScheduler::StartChild(Routine child, RoutineState& parent) {
    std::shared_ptr<RoutineState> parentPtr;
    for (auto& s : m_routines)
        if (s.get() == &parent) parentPtr = s;
    auto state = std::make_shared<RoutineState>();
    state->scheduler = this;
    state->owner = parent.owner;
    state->ownerLife = parent.ownerLife;
    state->handle = child.Release();
    state->handle.promise().state = state.get();
    state->parent = parentPtr;
    m_routines.push_back(state);
    parent.wait = WaitKind::eChild;
    parent.child = state;
    Resume(state);
    if (state->bFinished) {
        parent.child.reset();
        parent.wait = WaitKind::eNone;
        return false;  // carry on without suspending
    }
    return true;
}

void RoutineScheduler::Resume(const std::shared_ptr<RoutineState>& state) {
    RoutineState& s = *state;
    if (s.bFinished || s.bStopRequested || !s.handle) return;
    s.wait = WaitKind::eNone;
    s.bRunning = true;
    s.handle.resume();
    s.bRunning = false;
    if (s.handle.done()) {
        if (auto ex = s.handle.promise().exception) {
            try {
                std::rethrow_exception(ex);
            } catch (const std::exception& e) {
                Log::Exception(e.what());
            } catch (...) {
                Log::Exception("routine ended with an unknown exception");
            }
        }
        Finish(state);
    } else if (s.bStopRequested) {
        Destroy(s);
    }
}

void RoutineScheduler::Finish(const std::shared_ptr<RoutineState>& state) {
    RoutineState& s = *state;
    s.bFinished = true;
    Destroy(s);
    if (auto parent = s.parent.lock()) {
        if (parent->wait == WaitKind::eChild && parent->child == state) {
            parent->child.reset();
            if (!parent->bRunning) Resume(parent);
        }
    }
}

void RoutineScheduler::Destroy(RoutineState& s) {
    if (s.bRunning) return;  // destroyed right after it suspends
    if (s.handle) {
        s.handle.destroy();
        s.handle = {};
    }
    s.predicate = nullptr;
    s.op.reset();
}

void RoutineScheduler::Stop(const std::shared_ptr<RoutineState>& state) {
    if (!state || state->bFinished || state->bStopRequested) return;
    state->bStopRequested = true;
    if (state->child) Stop(state->child);
    Destroy(*state);
    // A parent waiting for a stopped child carries on as if the child had ended.
    if (auto parent = state->parent.lock()) {
        if (parent->wait == WaitKind::eChild && parent->child == state && !parent->bStopRequested) {
            parent->child.reset();
            if (!parent->bRunning) Resume(parent);
        }
    }
}

void RoutineScheduler::StopAllOf(const Behaviour* owner) {
    // Mark first, so that no parent of the same owner resumes while its children are stopped.
    std::vector<std::shared_ptr<RoutineState>> owned;
    for (auto& s : m_routines)
        if (s->owner == owner && !s->bFinished && !s->bStopRequested) owned.push_back(s);
    for (auto& s : owned) s->bStopRequested = true;
    for (auto& s : owned) Destroy(*s);
}

bool RoutineScheduler::IsDue(const RoutineState& s) const {
    switch (s.wait) {
        case WaitKind::eGameSeconds: return m_clock.GetTime() >= s.until;
        case WaitKind::eRealSeconds: return m_clock.GetRealtimeSinceStartup() >= s.until;
        case WaitKind::eNextFrame: return CurrentFrame() > s.requestedFrame;
        case WaitKind::ePredicate: return CurrentFrame() > s.requestedFrame && s.predicate && s.predicate();
        case WaitKind::eOperation: return !s.op || s.op->IsDone();
        default: return false;
    }
}

void RoutineScheduler::ResumeFixedStep() {
    const size_t n = m_routines.size();
    for (size_t i = 0; i < n; ++i) {
        auto s = m_routines[i];
        if (s->wait == WaitKind::eFixedStep && !s->bRunning) Resume(s);
    }
}

void RoutineScheduler::ResumeFramePhase() {
    // Routines started during this pass wait for the next one.
    const size_t n = m_routines.size();
    for (size_t i = 0; i < n; ++i) {
        auto s = m_routines[i];
        if (!s->bRunning && !s->bFinished && !s->bStopRequested && IsDue(*s)) Resume(s);
    }
    const size_t k = m_invokes.size();
    const double now = m_clock.GetTime();
    for (size_t i = 0; i < k; ++i) {
        InvokeEntry* e = m_invokes[i].get();
        if (e->bCancelled || !e->ownerLife || !e->ownerLife->bAlive) {
            e->bCancelled = true;
            continue;
        }
        if (now < e->next) continue;
        if (e->rate > 0)
            e->next += e->rate;
        else
            e->bCancelled = true;
        auto fn = e->fn;  // the call may cancel (and so release) this entry
        fn();
    }
    Compact();
}

void RoutineScheduler::ResumeEndOfFrame() {
    m_bInEndOfFrame = true;
    const size_t n = m_routines.size();
    for (size_t i = 0; i < n; ++i) {
        auto s = m_routines[i];
        if (s->wait == WaitKind::eEndOfFrame && !s->bRunning &&
            (s->requestedFrame < CurrentFrame() || !s->bRequestedAtEndOfFrame))
            Resume(s);
    }
    m_bInEndOfFrame = false;
}

void RoutineScheduler::Compact() {
    std::erase_if(m_routines, [](const auto& s) { return (s->bFinished || s->bStopRequested) && !s->bRunning; });
    std::erase_if(m_invokes, [](const auto& e) { return e->bCancelled; });
}

void RoutineScheduler::Invoke(Behaviour* owner, std::string name, std::function<void()> fn, double delay, double rate) {
    auto e = std::make_unique<InvokeEntry>();
    e->owner = owner;
    e->ownerLife = static_cast<Object*>(owner)->Life();
    e->name = std::move(name);
    e->fn = std::move(fn);
    e->next = m_clock.GetTime() + std::max(0.0, delay);
    e->rate = rate;
    m_invokes.push_back(std::move(e));
}

void RoutineScheduler::CancelInvoke(const Behaviour* owner, const std::string* name) {
    for (auto& e : m_invokes)
        if (e->owner == owner && (!name || e->name == *name)) e->bCancelled = true;
}

bool RoutineScheduler::IsInvoking(const Behaviour* owner, const std::string* name) const {
    return std::any_of(m_invokes.begin(), m_invokes.end(), [&](const auto& e) {
        return e->owner == owner && !e->bCancelled && (!name || e->name == *name);
    });
}

void RoutineScheduler::ForgetOwner(const Behaviour* owner) {
    StopAllOf(owner);
    CancelInvoke(owner, nullptr);
}

}  // namespace engine
