#pragma once
#include "engine/Routine.h"
#include "facades/EventValue.h"
#include "facades/LoadWorker.h"

namespace kestrel {

// The worker behind the switch screen: it shows the loading screen and follows SwitchProgress
// (16) events, which whoever drives the switch (the extraction, a starting game's scripts, the
// intro video) sends on the bus:
//   [0, v]  jump to v          [1, v]  move the target to v (smoothed by Co)
//   [2, t]  description t      [3, _]  end: the screen fills up and goes on its own
//   [4, _]  close the screen at once and end
class SwitchWorker : public LoadWorker {
    KESTREL_COMPONENT(SwitchWorker, LoadWorker)

public:
    static constexpr float STEP = 0.01f;  // the least move per frame while climbing

    float curProgress = 0;
    float toProgress = 0;

    void Awake() override;
    void OnDestroy() override;

    void MsgHandler(EventArgs& args);
    float GetProgress() override { return curProgress; }

private:
    // Once per frame for the worker's life: climbs towards toProgress (eased by twice the frame
    // duration), drops to a lower target at once.
    engine::Routine Co();
    void Remove();
};

}  // namespace kestrel
