/*
 * Drives coroutines from the frame loop. Create links a routine into m_live and its owner's list,
 * Resume runs it until it suspends or ends, and a Wait method called during that suspension queues
 * an Entry for it. The frame phases pull due entries out of the queues and pass them back to
 * Resume, while End unlinks a routine, frees its frame and wakes a waiting parent. Queues are not
 * searched when a routine stops: each Entry carries the waitGen it was made with, and a mismatch
 * shows that it is stale.
 */
#include "engine/RoutineScheduler.h"

#include <algorithm>

#include "engine/Behaviour.h"
#include "engine/Clock.h"
#include "engine/SafeCall.h"

namespace engine {

namespace {
// Frame times are sums of frame durations: a wait of 1 s at 30 fps must end on frame 30.
constexpr double kTimeEpsilon = 1e-9;

// The standard heap functions keep the greatest element in front, so the comparison is reversed to
// bring the earliest time there: 1.5 comes out before 2.0. Equal times fall back to the start
// order.
bool LaterFirst(const auto& a, const auto& b) {
    if (a.until != b.until) return a.until > b.until;
    return a.state->seq > b.state->seq;
}

std::string DescribeRoutine(const RoutineState& s, const char* what) {
    return s.owner ? s.owner->DescribeStep(what) : std::string(what);
}
}  // namespace

// Takes the list out first, so that destructors run by DestroyFrame do not meet it half torn down.
// Setting liveSlot to SIZE_MAX turns a later Stop or End on the same state into a no-op. The
// owner's slot is set to null, not erased, which leaves the indices of its other routines valid.
RoutineScheduler::~RoutineScheduler() {
    auto live = std::move(m_live);
    for (auto& s : live) {
        s->bStopRequested = true;
        s->liveSlot = SIZE_MAX;
        if (s->owner && s->ownerSlot < s->owner->m_routines.size()) s->owner->m_routines[s->ownerSlot] = nullptr;
        s->owner = nullptr;
        DestroyFrame(*s);
    }
}

uint64_t RoutineScheduler::CurrentFrame() const { return m_clock.GetFrameCount(); }

// Takes the coroutine handle over from the Routine; from here on the state must destroy it. The
// promise points back to the state, which is how awaitables find the scheduler. The two slot
// numbers let End unlink a routine without a search. An empty Routine gives null.
std::shared_ptr<RoutineState> RoutineScheduler::Create(Behaviour* owner, Routine routine) {
    if (!routine.IsValid()) return nullptr;
    auto state = std::make_shared<RoutineState>();
    state->scheduler = this;
    state->owner = owner;
    state->seq = m_nextSeq++;
    state->handle = routine.Release();
    state->handle.promise().state = state.get();
    state->liveSlot = m_live.size();
    m_live.push_back(state);
    if (owner) {
        state->ownerSlot = owner->m_routines.size();
        owner->m_routines.push_back(state.get());
    }
    return state;
}

// The returned state may already have ended, when the routine never reached a wait.
std::shared_ptr<RoutineState> RoutineScheduler::Start(Behaviour* owner, Routine routine) {
    auto state = Create(owner, std::move(routine));
    if (state) Resume(state);
    return state;
}

bool RoutineScheduler::StartChild(Routine child, RoutineState& parent) {
    if (parent.bStopRequested) return true;  // suspends, and is ended right after
    auto state = Create(parent.owner, std::move(child));
    if (!state) return false;
    // Not a wait of the queues: the child resumes its parent when it ends.
    ++parent.waitGen;
    parent.wait = WaitKind::eChild;
    parent.child = state;
    // The parent holds the child strongly, so the link back is weak; two strong links would keep
    // both alive forever.
    state->parent = parent.weak_from_this();
    Resume(state);
    // End sets liveSlot to SIZE_MAX, so this tells whether the child got through without a wait.
    // End did not resume the parent in that case, because the parent is still marked as running.
    if (state->liveSlot == SIZE_MAX) {  // ended synchronously: carry on without suspending
        parent.child.reset();
        parent.wait = WaitKind::eNone;
        return false;
    }
    return true;
}

// Runs the routine up to its next suspension. Raising waitGen makes the entry that led here stale,
// so the same wait cannot resume it twice. The bRunning check rejects a nested resume of a
// coroutine that is already on the stack.
void RoutineScheduler::Resume(const std::shared_ptr<RoutineState>& state) {
    RoutineState& s = *state;
    if (s.bFinished || s.bStopRequested || s.bRunning || !s.handle) return;
    s.wait = WaitKind::eNone;
    ++s.waitGen;
    s.predicate = nullptr;
    s.op.reset();
    s.bRunning = true;
    s.handle.resume();
    s.bRunning = false;
    if (s.handle.done()) {
        if (auto error = s.handle.promise().exception) {
            auto parent = s.parent.lock();
            if (parent && parent->child == state && !parent->bStopRequested)
                parent->childError = error;  // rethrown at the parent's co_await
            else
                ReportException(error, DescribeRoutine(s, "routine"));
        }
        // Set before End, which reads it to decide whether the parent resumes now or in the next
        // frame.
        s.bFinished = true;
        End(state);
    } else if (s.bStopRequested) {
        // The stop came while the routine was running, when its frame could not be destroyed. It
        // has suspended now, so the ending is completed here.
        End(state);
    }
}

void RoutineScheduler::DestroyFrame(RoutineState& s) {
    if (s.bRunning) return;  // destroyed right after it suspends
    if (s.handle) {
        // The handle is cleared before destroy(), so a destructor in the frame that leads back
        // here finds nothing to destroy a second time.
        auto h = std::exchange(s.handle, {});
        h.destroy();
    }
    s.predicate = nullptr;
    s.op.reset();
}

// Ends a routine that finished or was stopped. The slot check lets this run once per routine, and
// the routine is out of both lists before its frame goes, since destructors of its locals may call
// into the scheduler.
void RoutineScheduler::End(const std::shared_ptr<RoutineState>& state) {
    RoutineState& s = *state;
    if (s.liveSlot == SIZE_MAX) return;  // already ended
    if (!s.bFinished) s.bStopRequested = true;
    // The timer entry stays in its heap; it is only counted here, for DropStaleTimers.
    if (s.wait == WaitKind::eGameSeconds || s.wait == WaitKind::eRealSeconds) ++m_staleTimers;
    s.wait = WaitKind::eNone;
    ++s.waitGen;
    // Out of the live list and the owner's list (swap with the last).
    const size_t slot = s.liveSlot;
    s.liveSlot = SIZE_MAX;
    // With five live routines and slot 1 ending, the one in slot 4 moves to slot 1 and its
    // liveSlot is updated. The last slot needs no move.
    if (slot + 1 != m_live.size()) {
        m_live[slot] = std::move(m_live.back());
        m_live[slot]->liveSlot = slot;
    }
    m_live.pop_back();
    DetachOwner(s);
    DestroyFrame(s);
    // A parent waiting for this routine carries on: at once when it ended, at the next frame
    // when it was stopped.
    if (auto parent = s.parent.lock()) {
        s.parent.reset();
        // The parent may have been ended or moved on to another wait, so it is woken only if it
        // still waits for exactly this child.
        if (parent->wait == WaitKind::eChild && parent->child == state) {
            parent->child.reset();
            if (!parent->bStopRequested && !parent->bRunning) {
                if (s.bFinished)
                    Resume(parent);
                else
                    WaitNextFrame(*parent);
            }
        }
    }
    DropStaleTimers();
}

// Unlinks the routine from its owner by swapping with the last entry. The check that the slot
// still holds this routine guards against an owner list that no longer matches ownerSlot.
void RoutineScheduler::DetachOwner(RoutineState& s) {
    Behaviour* owner = s.owner;
    if (!owner) return;
    auto& list = owner->m_routines;
    if (s.ownerSlot < list.size() && list[s.ownerSlot] == &s) {
        if (s.ownerSlot + 1 != list.size()) {
            list[s.ownerSlot] = list.back();
            list[s.ownerSlot]->ownerSlot = s.ownerSlot;
        }
        list.pop_back();
    }
    s.owner = nullptr;
    s.ownerSlot = SIZE_MAX;
}

// Marks the routine before stopping its child, so that the child's End does not wake it. A routine
// that stops itself is only marked here; Resume ends it once it suspends. Stopping a child alone
// leaves its parent running.
void RoutineScheduler::Stop(const std::shared_ptr<RoutineState>& state) {
    if (!state || state->liveSlot == SIZE_MAX || state->bFinished || state->bStopRequested) return;
    state->bStopRequested = true;
    if (auto child = state->child) Stop(child);
    if (!state->bRunning) End(state);
}

void RoutineScheduler::StopAllOf(const Behaviour* owner) {
    if (!owner || owner->m_routines.empty()) return;
    // Mark all first, so that no parent of the same owner resumes while its children end.
    std::vector<std::shared_ptr<RoutineState>> owned;
    owned.reserve(owner->m_routines.size());
    // The strong references keep the states alive while End edits the owner's list and m_live.
    for (RoutineState* s : owner->m_routines)
        if (s) owned.push_back(s->shared_from_this());
    for (auto& s : owned) s->bStopRequested = true;
    // The owner may be gone before a running one suspends: let go of it now.
    for (auto& s : owned) DetachOwner(*s);
    for (auto& s : owned)
        if (!s->bRunning) End(s);
}

bool RoutineScheduler::IsCurrent(const Entry& e, WaitKind kind) const {
    const RoutineState& s = *e.state;
    return !s.bFinished && !s.bStopRequested && s.wait == kind && s.waitGen == e.gen;
}

// Opens a new wait and gives it a fresh waitGen, which the queue entry must copy afterwards. False
// means that the routine is being stopped: nothing is queued, it just suspends, and Resume then
// ends it.
bool RoutineScheduler::BeginWait(RoutineState& s, WaitKind kind) {
    if (s.bStopRequested || s.bFinished) return false;
    s.wait = kind;
    ++s.waitGen;
    s.requestedFrame = CurrentFrame();
    return true;
}

// s.until must be set before this call, as the heap is ordered by the copy in the entry.
void RoutineScheduler::PushTimer(std::vector<Entry>& heap, RoutineState& s) {
    heap.push_back({s.shared_from_this(), s.waitGen, s.until});
    std::push_heap(heap.begin(), heap.end(), LaterFirst<Entry, Entry>);
}

// A zero or negative duration is due at once, but TakeDueTimers holds it back until the next
// frame.
void RoutineScheduler::WaitGameSeconds(RoutineState& s, double seconds) {
    if (!BeginWait(s, WaitKind::eGameSeconds)) return;
    s.until = m_clock.GetTime() + seconds;
    PushTimer(m_gameTimers, s);
}

void RoutineScheduler::WaitRealSeconds(RoutineState& s, double seconds) {
    if (!BeginWait(s, WaitKind::eRealSeconds)) return;
    s.until = m_clock.GetRealtimeSinceStartup() + seconds;
    PushTimer(m_realTimers, s);
}

void RoutineScheduler::WaitNextFrame(RoutineState& s) {
    if (BeginWait(s, WaitKind::eNextFrame)) m_nextFrame.push_back({s.shared_from_this(), s.waitGen, 0});
}

void RoutineScheduler::WaitEndOfFrame(RoutineState& s) {
    if (BeginWait(s, WaitKind::eEndOfFrame)) m_endOfFrame.push_back({s.shared_from_this(), s.waitGen, 0});
}

void RoutineScheduler::WaitFixedStep(RoutineState& s) {
    if (BeginWait(s, WaitKind::eFixedStep)) m_fixedStep.push_back({s.shared_from_this(), s.waitGen, 0});
}

void RoutineScheduler::WaitPredicate(RoutineState& s, std::function<bool()> predicate) {
    if (!BeginWait(s, WaitKind::ePredicate)) return;
    s.predicate = std::move(predicate);
    m_predicates.push_back({s.shared_from_this(), s.waitGen, 0});
}

void RoutineScheduler::WaitOperation(RoutineState& s, std::shared_ptr<AsyncOperation> op) {
    if (!BeginWait(s, WaitKind::eOperation)) return;
    s.op = std::move(op);
    m_operations.push_back({s.shared_from_this(), s.waitGen, 0});
}

// Moves due entries from the heap to due. It stops at the first current entry that lies in the
// future, since the ones behind it are no earlier. Stale entries that reach the front are
// discarded on the way.
void RoutineScheduler::TakeDueTimers(std::vector<Entry>& heap, double now, std::vector<Entry>& due) {
    const uint64_t frame = CurrentFrame();
    const WaitKind kind = &heap == &m_gameTimers ? WaitKind::eGameSeconds : WaitKind::eRealSeconds;
    std::vector<Entry> laterThisFrame;  // due, but begun in this very frame
    while (!heap.empty()) {
        const Entry& top = heap.front();
        const bool bCurrent = IsCurrent(top, kind);
        if (bCurrent && top.until > now + kTimeEpsilon) break;
        std::pop_heap(heap.begin(), heap.end(), LaterFirst<Entry, Entry>);
        Entry e = std::move(heap.back());
        heap.pop_back();
        if (!bCurrent) {
            if (m_staleTimers > 0) --m_staleTimers;
            continue;
        }
        (e.state->requestedFrame < frame ? due : laterThisFrame).push_back(std::move(e));
    }
    // Put back only after the loop: they are already due, so pushing them inside it would pop them
    // again without end.
    for (auto& e : laterThisFrame) {
        heap.push_back(std::move(e));
        std::push_heap(heap.begin(), heap.end(), LaterFirst<Entry, Entry>);
    }
}

void RoutineScheduler::DropStaleTimers() {
    const size_t total = m_gameTimers.size() + m_realTimers.size();
    // Sweeps only when at least 256 entries are counted as stale and they make up half of the
    // total: 300 of 600 triggers it, 300 of 1000 does not. This spreads the cost of rebuilding the
    // heaps over many stops.
    if (m_staleTimers < 256 || m_staleTimers * 2 < total) return;
    for (auto* heap : {&m_gameTimers, &m_realTimers}) {
        const WaitKind kind = heap == &m_gameTimers ? WaitKind::eGameSeconds : WaitKind::eRealSeconds;
        std::erase_if(*heap, [&](const Entry& e) { return !IsCurrent(e, kind); });
        std::make_heap(heap->begin(), heap->end(), LaterFirst<Entry, Entry>);
    }
    m_staleTimers = 0;
}

// An earlier routine in the list may stop or resume a later one, so each entry is checked again
// just before its turn. eNone accepts mixed kinds of wait, as the frame phase needs.
void RoutineScheduler::ResumeInStartOrder(std::vector<Entry>& due, WaitKind kind) {
    std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) { return a.state->seq < b.state->seq; });
    for (auto& e : due) {
        const RoutineState& s = *e.state;
        // Stopped, or resumed by someone else, since it was found due.
        if (s.bFinished || s.bStopRequested || s.waitGen != e.gen) continue;
        if (kind != WaitKind::eNone && s.wait != kind) continue;
        Resume(e.state);
    }
    due.clear();
}

void RoutineScheduler::ResumeFixedStep() {
    std::vector<Entry> due;
    due.swap(m_fixedStep);  // waits begun now are for the next fixed step
    ResumeInStartOrder(due, WaitKind::eFixedStep);
    if (m_fixedStep.empty()) m_fixedStep.swap(due);  // keep the capacity
}

void RoutineScheduler::ResumeEndOfFrame() {
    std::vector<Entry> due;
    due.swap(m_endOfFrame);  // waits begun now are for the next frame's end
    ResumeInStartOrder(due, WaitKind::eEndOfFrame);
    if (m_endOfFrame.empty()) m_endOfFrame.swap(due);
}

// Gathers timers, next-frame waits, operations and predicates into one list before resuming
// anything, so the start order holds across all these kinds.
void RoutineScheduler::ResumeFramePhase() {
    const uint64_t frame = CurrentFrame();
    std::vector<Entry> due;
    due.swap(m_due);
    TakeDueTimers(m_gameTimers, m_clock.GetTime(), due);
    TakeDueTimers(m_realTimers, m_clock.GetRealtimeSinceStartup(), due);

    // Predicates and operations run outside code, which may start routines (and so add to
    // these lists) while they are walked: each list is taken out first and merged back after.
    enum Verdict { eKeep, eDue, eDrop };
    auto sift = [&](std::vector<Entry>& list, WaitKind kind, auto&& verdict) {
        if (list.empty()) return;
        std::vector<Entry> walking;
        walking.swap(list);
        std::vector<Entry> kept;
        for (auto& e : walking) {
            if (!IsCurrent(e, kind)) continue;
            // A wait begun in frame 10 is kept during frame 10 without asking its predicate or
            // operation, and is first tested in frame 11.
            Verdict v = e.state->requestedFrame >= frame ? eKeep : verdict(e);
            if (v == eKeep) kept.push_back(std::move(e));
            else if (v == eDue) due.push_back(std::move(e));
        }
        for (auto& e : list) kept.push_back(std::move(e));
        list.swap(kept);
    };
    sift(m_nextFrame, WaitKind::eNextFrame, [](Entry&) { return eDue; });
    sift(m_operations, WaitKind::eOperation, [&](Entry& e) {
        bool bDone = true;
        if (const auto op = e.state->op) {
            if (!SafeCall([&] { bDone = op->IsDone(); }, [&] { return DescribeRoutine(*e.state, "async operation"); }))
                bDone = true;  // a broken operation does not hold its routine forever
        }
        return bDone ? eDue : eKeep;
    });
    std::vector<std::shared_ptr<RoutineState>> broken;
    sift(m_predicates, WaitKind::ePredicate, [&](Entry& e) {
        bool bHolds = false;
        const auto predicate = e.state->predicate;  // kept alive even if the call stops the routine
        if (!SafeCall([&] { bHolds = !predicate || predicate(); },
                      [&] { return DescribeRoutine(*e.state, "wait predicate"); })) {
            broken.push_back(e.state);  // the routine ends as if it had thrown itself
            return eDrop;
        }
        return bHolds ? eDue : eKeep;
    });
    // Stopped only after the sift, because ending a routine can queue its parent for the next
    // frame.
    for (auto& s : broken) Stop(s);

    ResumeInStartOrder(due, WaitKind::eNone);
    m_due.swap(due);

    // Invokes: entries are only erased here, so a call may cancel or add others safely.
    const double now = m_clock.GetTime();
    // The count is taken once, so invokes added by these calls are first looked at in the next
    // frame. Growth of the vector does not move the entries, which are held by pointer.
    const size_t count = m_invokes.size();
    for (size_t i = 0; i < count; ++i) {
        InvokeEntry* e = m_invokes[i].get();
        // The owner is a raw pointer; ownerLife is checked before the call because it shows
        // whether the owner still exists.
        if (e->bCancelled || !e->ownerLife || !e->ownerLife->bAlive) {
            e->bCancelled = true;
            continue;
        }
        if (now + kTimeEpsilon < e->next) continue;
        // Rescheduled before the call, and at most one call per frame: with next 1.0, rate 0.5 and
        // time 2.2, it runs once, next becomes 1.5, and the following frames catch up.
        if (e->rate > 0)
            e->next += e->rate;
        else
            e->bCancelled = true;
        SafeCall(e->fn, [&] { return e->owner->DescribeStep(("Invoke '" + e->name + "'").c_str()); });
    }
    std::erase_if(m_invokes, [](const auto& e) { return e->bCancelled; });
}

// A negative delay counts as zero, and a rate of zero or less means a single call. A null owner or
// an empty function is ignored.
void RoutineScheduler::Invoke(Behaviour* owner, std::string name, std::function<void()> fn, double delay, double rate) {
    if (!owner || !fn) return;
    auto e = std::make_unique<InvokeEntry>();
    e->owner = owner;
    e->ownerLife = static_cast<Object*>(owner)->Life();
    e->name = std::move(name);
    e->fn = std::move(fn);
    e->next = m_clock.GetTime() + std::max(0.0, delay);
    e->rate = rate;
    m_invokes.push_back(std::move(e));
}

// Only marks entries, since it may be called from inside an invoke while the list is walked. A
// null name matches all invokes of the owner.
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
