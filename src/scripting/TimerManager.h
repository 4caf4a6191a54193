#pragma once
#include "facades/Manager.h"

namespace kestrel {

// The facade's timers (registered as "TimeManager"). The script host's timer code fills it in.
class TimerManager : public Manager {
    KESTREL_COMPONENT(TimerManager, Manager)
};

}  // namespace kestrel
