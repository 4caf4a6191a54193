#include "scripting/Bindings.h"
#include "scripting/TimerManager.h"

namespace kestrel::lua {

// TimerInfo is not bound: scripts cannot make entries, so the entry operations take nil from
// them (and do nothing) while native code drives them with real entries.
KESTREL_LUA_BINDING(TimerManager) {
    using kestrel::TimerManager;
    b.Class<TimerManager, kestrel::Manager>("TimerManager", "Kestrel")
        .Method("StartTimer", &TimerManager::StartTimer)
        .Method("StopTimer", &TimerManager::StopTimer)
        .Method("AddTimerEvent", &TimerManager::AddTimerEvent)
        .Method("RemoveTimerEvent", &TimerManager::RemoveTimerEvent)
        .Method("StopTimerEvent", &TimerManager::StopTimerEvent)
        .Method("ResumeTimerEvent", &TimerManager::ResumeTimerEvent)
        .Forms("AddTimerEvent", {"(entry: nil)"})
        .Forms("RemoveTimerEvent", {"(entry: nil)"})
        .Forms("StopTimerEvent", {"(entry: nil)"})
        .Forms("ResumeTimerEvent", {"(entry: nil)"})
        .Method("Run", &TimerManager::Run)
        .Property("Interval", &TimerManager::GetInterval, &TimerManager::SetInterval);
}

}  // namespace kestrel::lua
