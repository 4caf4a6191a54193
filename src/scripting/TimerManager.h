#pragma once
#include <memory>
#include <vector>

#include "facades/Manager.h"
#include "scripting/TimerInfo.h"

namespace kestrel {

// The facade's timers (registered as "TimeManager"): ticks its entries once per interval of
// game time, from the start of the component on every AppConst.TimerInterval seconds.
//
// StartTimer runs a pass at once and then one every `value` seconds; starting again replaces
// the schedule (it never runs twice as often), and an interval of 0 or below is refused.
// Entries whose target has been destroyed are skipped and removed.
class TimerManager : public Manager {
    KESTREL_COMPONENT(TimerManager, Manager)

public:
    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    float GetInterval() const { return interval; }
    // Refuses values of 0 or below (logged); takes effect with the next StartTimer.
    void SetInterval(float value);

    void StartTimer(float value);
    void StopTimer();
    bool IsTimerRunning() const;

    // Appends the entry unless the list holds it already.
    void AddTimerEvent(const std::shared_ptr<TimerInfo>& info);
    // Marks it for removal at the end of the next pass.
    void RemoveTimerEvent(const std::shared_ptr<TimerInfo>& info);
    void StopTimerEvent(const std::shared_ptr<TimerInfo>& info);
    // Undoes a pending removal (a stopped entry stays stopped).
    void ResumeTimerEvent(const std::shared_ptr<TimerInfo>& info);
    // One pass: tick every entry neither stopped nor marked (entries added during the pass are
    // ticked in it), then drop the marked ones.
    void Run();

    const std::vector<std::shared_ptr<TimerInfo>>& Objects() const { return objects; }

private:
    bool Holds(const std::shared_ptr<TimerInfo>& info) const;

    float interval = 1;
    std::vector<std::shared_ptr<TimerInfo>> objects;
};

}  // namespace kestrel
