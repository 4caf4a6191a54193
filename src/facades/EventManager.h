#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "facades/EEvent.h"
#include "facades/EventHandler_mgr.h"

namespace kestrel {

// The process-wide numbered event bus (ids 0-500). A Send calls every handler registered for the
// id at once, in registration order, on the sender's thread (the main thread: the bus has no
// lock). It also forwards every error and exception logged on the main thread to the handlers of
// EEvent::Exception.
class EventManager {
public:
    static constexpr int MaxId = 500;

    // The bus; the first call creates it and subscribes its log hook.
    static EventManager& Inst();

    // Ids outside 0..MaxId and null handlers are ignored. A handler equal to one already in the
    // id's list is not added again (the first registration keeps its place).
    void Register(int eventId, const EventHandler_mgr& h);
    void Register(EEvent eventId, const EventHandler_mgr& h) { Register(static_cast<int>(eventId), h); }
    // Removes the first handler equal to h.
    void UnRegister(int eventId, const EventHandler_mgr& h);
    void UnRegister(EEvent eventId, const EventHandler_mgr& h) { UnRegister(static_cast<int>(eventId), h); }

    // Calls the id's handlers with args itself (no copy). The walk goes by position and re-reads
    // the list's length after each call, so a handler registered during the walk is called in
    // the same walk. An exception thrown by a handler ends the walk and reaches the caller.
    void Send(int eventId, EventArgs& args);
    void Send(int eventId, EventArgs&& args) { Send(eventId, args); }
    void Send(EEvent eventId, EventArgs& args) { Send(static_cast<int>(eventId), args); }
    void Send(EEvent eventId, EventArgs&& args) { Send(static_cast<int>(eventId), args); }

    // Empties every list (from id 500 down to 0); the lists stay allocated.
    void Clear();

    // Number of handlers registered for an id (0 for ids out of range).
    size_t HandlerCount(int eventId) const;

private:
    EventManager();
    EventManager(const EventManager&) = delete;

    void _OnLogCallbackHandler(const std::string& condition, const std::string& stackTrace, engine::LogLevel type);
    void Retire(EventHandler_mgr&& h);

    std::array<std::unique_ptr<std::vector<EventHandler_mgr>>, MaxId + 1> mHandlers;
    // Handlers removed while a walk runs are kept here until the outermost walk ends, so that a
    // handler that removes itself is not destroyed while it runs.
    std::vector<EventHandler_mgr> m_retired;
    int m_walkDepth = 0;
    // Set while the log hook forwards a message: an error logged by a handler of Exception is
    // written to the log but not forwarded again (that would recurse without end).
    bool m_bForwardingLog = false;
    int m_logHookId = 0;
};

}  // namespace kestrel
