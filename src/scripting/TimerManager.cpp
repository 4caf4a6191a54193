/*
 * Ticks a shared list of timer entries from a repeating engine invocation named "Run". StartTimer
 * sets the schedule, the event methods change only the list or an entry's flags, and Run does both
 * the ticking and the erasing. Removal waits for the end of a pass, so a target that calls
 * RemoveTimerEvent does not shift the entries still to be ticked.
 */
#include "scripting/TimerManager.h"

#include <algorithm>
#include <cmath>

#include "boot/AppConst.h"
#include "engine/Log.h"
#include "engine/ScriptErrors.h"

namespace kestrel {

namespace {
constexpr const char* kRun = "Run";

bool ValidInterval(float value, const char* op) {
    // NaN fails the first comparison and infinity the second, so neither can become a schedule.
    if (value > 0 && std::isfinite(value)) return true;
    engine::Log::Error(std::string("TimerManager.") + op + ": the interval must be a number of seconds above 0, not " +
                       std::to_string(value));
    return false;
}
}  // namespace

void TimerManager::Start() { StartTimer(float(AppConst::TimerInterval)); }

void TimerManager::SetInterval(float value) {
    if (ValidInterval(value, "Interval")) interval = value;
}

void TimerManager::StartTimer(float value) {
    if (!ValidInterval(value, "StartTimer")) return;
    interval = value;
    // The old schedule goes first, or both would tick. With 0.5 the passes come at 0, 0.5 and 1.0
    // seconds after this call.
    CancelInvoke(kRun);
    Run();
    InvokeRepeating(kRun, [this] { Run(); }, value, value);
}

void TimerManager::StopTimer() { CancelInvoke(kRun); }

bool TimerManager::IsTimerRunning() const { return IsInvoking(kRun); }

bool TimerManager::Holds(const std::shared_ptr<TimerInfo>& info) const {
    return info && std::find(objects.begin(), objects.end(), info) != objects.end();
}

void TimerManager::AddTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    // An entry marked for removal is still held until the next pass, so adding it again changes
    // nothing; ResumeTimerEvent takes the mark back.
    if (info && !Holds(info)) objects.push_back(info);
}

void TimerManager::RemoveTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (Holds(info)) info->bDelete = true;
}

void TimerManager::StopTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (Holds(info)) info->stop = true;
}

void TimerManager::ResumeTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (Holds(info)) info->bDelete = false;
}

void TimerManager::Run() {
    if (objects.empty()) return;
    for (size_t i = 0; i < objects.size(); ++i) {
        std::shared_ptr<TimerInfo> info = objects[i];  // a target may change the list
        if (info->bDelete || info->stop) continue;
        ITimerBehaviour* target = info->Behaviour();
        if (!target) {
            info->bDelete = true;  // destroyed, or never a timer target
            continue;
        }
        try {
            target->TimerUpdate();
        } catch (const std::exception& e) {
            if (dynamic_cast<const engine::ScriptFault*>(&e))
                engine::ScriptErrors::Report("TimerManager: " + info->className + ".TimerUpdate failed", e.what());
            else
                engine::Log::Error("TimerManager: " + info->className + ".TimerUpdate failed: " + e.what());
        }
        // A call that threw is counted too, since the catch block falls through to here.
        ++info->tick;
    }
    // Going backwards, an erase moves only entries that were already looked at.
    for (size_t i = objects.size(); i-- > 0;)
        if (objects[i]->bDelete) objects.erase(objects.begin() + std::ptrdiff_t(i));
}

}  // namespace kestrel
