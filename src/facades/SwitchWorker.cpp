/*
 * Animates a progress value that SwitchProgress events steer. Awake subscribes, starts Co and
 * shows the screen; MsgHandler then changes the value, the target or the text, and Co moves
 * curProgress towards the target frame by frame for GetProgress to return. Codes 3 and 4 end the
 * worker through Remove.
 */
#include "facades/SwitchWorker.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "facades/EventManager.h"
#include "ui/LoadingUI.h"

namespace kestrel {

void SwitchWorker::Awake() {
    EventManager::Inst().Register(EEvent::SwitchProgress, EventHandler_mgr::Of<&SwitchWorker::MsgHandler>(this));
    describeText = "";
    StartRoutine(Co());
    ShowUI();
}

void SwitchWorker::OnDestroy() {
    EventManager::Inst().UnRegister(EEvent::SwitchProgress, EventHandler_mgr::Of<&SwitchWorker::MsgHandler>(this));
}

void SwitchWorker::MsgHandler(EventArgs& args) {
    // A worker waiting to be destroyed ignores late events, so they can't change its text or
    // progress.
    if (args.size() < 2 || IsDestroyPending()) return;
    int code;
    try {
        code = args[0].ToInt16();
    } catch (const std::exception&) {
        return;  // not a code
    }
    try {
        switch (code) {
            case 0: curProgress = toProgress = static_cast<float>(args[1].ToDouble()); break;
            case 1: toProgress = static_cast<float>(args[1].ToDouble()); break;
            case 2: describeText = args[1].ToText(); break;
            case 3: Remove(); break;
            case 4:
                if (loadingUI) {
                    engine::Log::Info("关闭 加载界面");
                    engine::Destroy(loadingUI.Get());
                }
                Remove();
                break;
            default: break;  // other codes are not ours
        }
    } catch (const std::exception& e) {
        // A value that is no number: the event is malformed, the worker carries on.
        engine::Log::Warning(std::string("SwitchProgress ") + std::to_string(code) + ": " + e.what());
    }
}

void SwitchWorker::Remove() {
    // Stop listening now: the component itself goes at the end of the frame.
    EventManager::Inst().UnRegister(EEvent::SwitchProgress, EventHandler_mgr::Of<&SwitchWorker::MsgHandler>(this));
    engine::Destroy(this);
}

engine::Routine SwitchWorker::Co() {
    for (;;) {
        // With curProgress 0, toProgress 1 and a 0.02 s frame, a is 0.01 and t is 0.04, which
        // gives 0.01 + 0.99 * 0.04 = 0.0496.
        if (curProgress < toProgress - STEP) {
            const float a = curProgress + STEP;
            const float t = std::clamp(static_cast<float>(2 * engine::Time::GetDeltaTime()), 0.0f, 1.0f);
            curProgress = a + (toProgress - a) * t;
        } else {
            // Within STEP of the target the value lands on it exactly, so it can't overshoot.
            curProgress = toProgress;
        }
        co_await engine::NextFrame();
    }
}

}  // namespace kestrel
