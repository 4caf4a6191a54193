#pragma once
#include <cstdint>
#include <string>

#include "engine/Object.h"
#include "engine/Ref.h"

namespace kestrel {

// What a timer entry ticks: a native component (or other engine object) that implements it.
struct ITimerBehaviour {
    virtual ~ITimerBehaviour() = default;
    virtual void TimerUpdate() = 0;
};

// One entry of a TimerManager. The target is held as a handle: once it is destroyed the
// entry is no longer ticked and goes at the end of the next pass. The scripts cannot make
// entries; native code creates them for its own ITimerBehaviour objects.
class TimerInfo {
public:
    TimerInfo(std::string className, engine::Object* target)
        : target(target), className(std::move(className)), behaviour(dynamic_cast<ITimerBehaviour*>(target)) {}

    int64_t tick = 0;
    bool stop = false;
    bool bDelete = false;  // marked for removal
    engine::Ref<engine::Object> target;
    std::string className;

    // The target's timer operation, or nullptr when it is gone or offers none.
    ITimerBehaviour* Behaviour() const { return target ? behaviour : nullptr; }

private:
    ITimerBehaviour* behaviour;
};

}  // namespace kestrel
