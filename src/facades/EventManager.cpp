#include "facades/EventManager.h"

#include <exception>

namespace kestrel {

EventManager& EventManager::Inst() {
    // Lives for the process; never destroyed, so late log messages find it intact.
    static EventManager* inst = new EventManager();
    return *inst;
}

EventManager::EventManager() {
    m_logHookId = engine::Log::AddHook([this](const std::string& condition, const std::string& stackTrace, engine::LogLevel type) {
        _OnLogCallbackHandler(condition, stackTrace, type);
    });
}

void EventManager::Register(int eventId, const EventHandler_mgr& h) {
    if (eventId < 0 || eventId > MaxId || h.IsNull()) return;
    auto& list = mHandlers[static_cast<size_t>(eventId)];
    if (!list) list = std::make_unique<std::vector<EventHandler_mgr>>();
    for (const auto& existing : *list)
        if (existing == h) return;
    list->push_back(h);
}

void EventManager::UnRegister(int eventId, const EventHandler_mgr& h) {
    if (eventId < 0 || eventId > MaxId) return;
    auto& list = mHandlers[static_cast<size_t>(eventId)];
    if (!list) return;
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (*it == h) {
            Retire(std::move(*it));
            list->erase(it);
            return;
        }
    }
}

void EventManager::Retire(EventHandler_mgr&& h) {
    if (m_walkDepth > 0) m_retired.push_back(std::move(h));
}

void EventManager::Send(int eventId, EventArgs& args) {
    if (eventId < 0 || eventId > MaxId) return;
    const std::vector<EventHandler_mgr>* list = mHandlers[static_cast<size_t>(eventId)].get();
    if (!list || list->empty()) return;
    struct WalkScope {
        EventManager& bus;
        explicit WalkScope(EventManager& b) : bus(b) { ++bus.m_walkDepth; }
        ~WalkScope() {
            if (--bus.m_walkDepth == 0 && !bus.m_retired.empty()) bus.m_retired.clear();
        }
    } scope(*this);
    // The callable (or the plain kind's data) is reached through its shared pointer: the list
    // may grow (and move its elements) during a call, what the pointer holds stays where it is.
    for (size_t i = 0; i < list->size(); ++i) {
        const EventHandler_mgr& h = (*list)[i];
        if (EventHandler_mgr::RawFn raw = h.m_raw) {
            raw(h.m_data.get(), args);
        } else {
            const EventHandler_mgr::Fn* fn = h.m_fn.get();
            (*fn)(args);
        }
    }
}

void EventManager::Clear() {
    for (int id = MaxId; id >= 0; --id) {
        auto& list = mHandlers[static_cast<size_t>(id)];
        if (!list) continue;
        if (m_walkDepth > 0)
            for (auto& h : *list) m_retired.push_back(std::move(h));
        list->clear();
    }
}

size_t EventManager::HandlerCount(int eventId) const {
    if (eventId < 0 || eventId > MaxId) return 0;
    const auto& list = mHandlers[static_cast<size_t>(eventId)];
    return list ? list->size() : 0;
}

void EventManager::_OnLogCallbackHandler(const std::string& condition, const std::string& stackTrace, engine::LogLevel type) {
    (void)condition;  // only the stack trace is forwarded
    if (type != engine::LogLevel::eError && type != engine::LogLevel::eException) return;
    if (m_bForwardingLog) return;
    m_bForwardingLog = true;
    // What the handlers log (directly or later, when the log hands queued messages on) is
    // written to the log and reaches the other hooks, but not this one.
    engine::Log::MuteHook mute(m_logHookId);
    try {
        if (type == engine::LogLevel::eError)
            Send(EEvent::Exception, EventArgs{EventValue(stackTrace), EventValue(0)});
        else
            Send(EEvent::Exception, EventArgs{EventValue(stackTrace)});
    } catch (const std::exception& e) {
        // The sender here is the log itself: a failing handler must not unwind into whatever
        // code logged the message. Written to the log, not forwarded (the guard is still set).
        engine::Log::Exception(std::string("EventManager: a handler of Exception failed: ") + e.what());
    } catch (...) {
        engine::Log::Exception("EventManager: a handler of Exception failed");
    }
    m_bForwardingLog = false;
}

}  // namespace kestrel
