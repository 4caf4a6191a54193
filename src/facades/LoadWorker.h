#pragma once
#include <cstdint>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Routine.h"

namespace kestrel {

class AppFacade;
class LoadingUI;
class ThreadManager;

// Base of every worker whose progress a loading screen shows (the update, switch and package
// workers). The screen asks it once per frame for its progress and description and watches
// its step to know when it has finished.
//
// Subclasses that override one StartWork form write `using LoadWorker::StartWork;` to keep the
// other visible.
class LoadWorker : public engine::Behaviour {
    KESTREL_COMPONENT(LoadWorker, engine::Behaviour)
public:
    enum class Step : int32_t { eNone = 0, eUpdateFirstFile = 1, eCalLoadSize = 2, eUpdate = 3, eFinish = 4, eClose = 5 };

    Step step = Step::eNone;
    std::string describeText;
    engine::Ref<LoadingUI> loadingUI;

    // Base behaviour: shows the loading screen, waits one frame and ends.
    virtual engine::Routine StartWork(std::string dataPath, std::string baseUrl, ThreadManager* threadMgr);
    // Base behaviour: waits one frame and ends.
    virtual engine::Routine StartWork(std::string dataPath, AppFacade* facade, ThreadManager* threadMgr);
    // 0..1; the base reports 1.
    virtual float GetProgress() { return 1; }
    virtual std::string GetDescribe() { return describeText; }

    // Takes the loading screen on this object (attaching one if there is none) and makes it
    // follow this worker. Workers on one object share one screen.
    void ShowUI();
};

}  // namespace kestrel
