#pragma once
#include <functional>
#include <memory>
#include <type_traits>

#include "engine/Object.h"
#include "facades/EventValue.h"

namespace kestrel {

// A handler of the event bus: a callback over the event's value array, with an identity made of
// a target and an operation. Two handlers are equal when they name the same target and the same
// operation, whatever callables they carry; registration and removal compare this way.
//
//   EventManager::Inst().Register(EEvent::LoadFile, EventHandler_mgr::Of<&AppStart::OnLoadFileHandler>(this));
//
// The script binding builds handlers for script functions with the constructor: target and
// operation are then the identities of the script's self table and function.
class EventHandler_mgr {
public:
    using Fn = std::function<void(EventArgs&)>;
    // The plain kind: a function called with its own data, no callable object in between
    // (the script binding's handlers, called on every Send of the scripts' events).
    using RawFn = void (*)(const void* data, EventArgs& args);

    EventHandler_mgr() = default;  // the null handler: registering it does nothing
    EventHandler_mgr(const void* target, const void* operation, Fn fn)
        : m_target(target), m_operation(operation), m_fn(fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr) {}
    EventHandler_mgr(const void* target, const void* operation, RawFn fn, std::shared_ptr<const void> data)
        : m_target(target), m_operation(operation), m_raw(fn), m_data(std::move(data)) {}

    // A handler calling target->Method(args). For an engine object (a component) the call is
    // skipped once the object has been destroyed.
    template <auto Method, class T>
    static EventHandler_mgr Of(T* target) {
        if constexpr (std::is_base_of_v<engine::Object, T>) {
            std::shared_ptr<engine::ObjectLife> life = target->Life();  // the flag outlives the object
            return EventHandler_mgr(target, &OperationTag<Method>::tag, [target, life](EventArgs& args) {
                if (life->bAlive) (target->*Method)(args);
            });
        } else {
            return EventHandler_mgr(target, &OperationTag<Method>::tag, [target](EventArgs& args) { (target->*Method)(args); });
        }
    }

    bool IsNull() const { return !m_fn && !m_raw; }
    explicit operator bool() const { return !IsNull(); }
    const void* Target() const { return m_target; }
    const void* Operation() const { return m_operation; }

    bool operator==(const EventHandler_mgr& o) const { return m_target == o.m_target && m_operation == o.m_operation; }

    void operator()(EventArgs& args) const {
        if (m_raw) m_raw(m_data.get(), args);
        else (*m_fn)(args);
    }

private:
    friend class EventManager;
    // One distinct address per member function: the operation identity of Of<Method>.
    template <auto Method>
    struct OperationTag {
        static constexpr char tag = 0;
    };

    const void* m_target = nullptr;
    const void* m_operation = nullptr;
    // Shared so that copies are cheap and the callable never moves while the bus calls it.
    std::shared_ptr<const Fn> m_fn;
    RawFn m_raw = nullptr;
    std::shared_ptr<const void> m_data;  // the plain kind's data, shared like m_fn
};

}  // namespace kestrel
