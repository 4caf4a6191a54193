#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "engine/AsyncOperation.h"

namespace engine {

class Behaviour;
struct RoutineState;

// A resumable routine owned by a behaviour:
//
//     Routine Fade() {
//         co_await WaitForSeconds(1);
//         while (alpha > 0) { alpha -= 0.1f; co_await NextFrame(); }
//     }
//     behaviour.StartRoutine(Fade());
//
// A routine does nothing until a behaviour starts it; starting runs it up to its first wait.
// A lambda that is a coroutine keeps its captures in the lambda object, not in the routine:
// name the lambda (so it outlives the routine) or pass what the routine needs as parameters.
class Routine {
public:
    struct promise_type {
        RoutineState* state = nullptr;
        std::exception_ptr exception;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : m_handle(h) {}
    Routine(Routine&& o) noexcept : m_handle(std::exchange(o.m_handle, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (m_handle) m_handle.destroy();
            m_handle = std::exchange(o.m_handle, {});
        }
        return *this;
    }
    ~Routine() {
        if (m_handle) m_handle.destroy();
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;

    Handle Release() { return std::exchange(m_handle, {}); }
    bool IsValid() const { return static_cast<bool>(m_handle); }

    // `co_await Other()` starts the other routine under the same owner and waits for it to end.
    struct ChildAwaiter;
    ChildAwaiter operator co_await() &&;

private:
    Handle m_handle;
};

// An exception that ends the child is rethrown here, in the parent, as from a function call.
struct Routine::ChildAwaiter {
    Routine child;
    Handle parent;
    bool await_ready() const noexcept { return !child.IsValid(); }
    bool await_suspend(Handle parent);
    void await_resume();
};

inline Routine::ChildAwaiter Routine::operator co_await() && { return ChildAwaiter{std::move(*this), {}}; }

// What a suspended routine waits for.
enum class WaitKind { eNone, eGameSeconds, eRealSeconds, eNextFrame, eEndOfFrame, eFixedStep, ePredicate, eOperation, eChild };

// Base of the awaitables below: it records the wait in the routine's state.
struct RoutineWait {
    bool await_ready() const noexcept { return false; }
    void await_resume() const noexcept {}
};

struct WaitForSeconds : RoutineWait {
    explicit WaitForSeconds(double s) : seconds(s) {}
    void await_suspend(Routine::Handle h) const;
    double seconds;
};

struct WaitForSecondsRealtime : RoutineWait {
    explicit WaitForSecondsRealtime(double s) : seconds(s) {}
    void await_suspend(Routine::Handle h) const;
    double seconds;
};

struct NextFrame : RoutineWait {
    void await_suspend(Routine::Handle h) const;
};

struct WaitForEndOfFrame : RoutineWait {
    void await_suspend(Routine::Handle h) const;
};

struct WaitForFixedUpdate : RoutineWait {
    void await_suspend(Routine::Handle h) const;
};

// Resumes in the first frame (after the current one) in which the predicate holds. A predicate
// that throws ends its routine (the exception is logged).
struct WaitUntil : RoutineWait {
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return false; }
    void await_suspend(Routine::Handle h) const;
    std::function<bool()> predicate;
};

struct WaitWhile : WaitUntil {
    explicit WaitWhile(std::function<bool()> p) : WaitUntil([p = std::move(p)] { return !p(); }) {}
};

// Resumes in the first frame (after the current one) in which the operation reports done; an
// operation already done does not suspend.
struct WaitFor : RoutineWait {
    explicit WaitFor(std::shared_ptr<AsyncOperation> o) : op(std::move(o)) {}
    bool await_ready() const { return !op || op->IsDone(); }
    void await_suspend(Routine::Handle h) const;
    std::shared_ptr<AsyncOperation> op;
};

// A started routine, as seen from outside. Empty once the routine has ended or been stopped.
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::weak_ptr<RoutineState> s) : m_state(std::move(s)) {}
    bool IsRunning() const;
    explicit operator bool() const { return IsRunning(); }
    std::shared_ptr<RoutineState> Lock() const { return m_state.lock(); }
    bool operator==(const RoutineHandle& o) const { return m_state.lock() == o.m_state.lock(); }

private:
    std::weak_ptr<RoutineState> m_state;
};

}  // namespace engine
