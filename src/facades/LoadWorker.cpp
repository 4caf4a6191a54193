/*
 * Supplies the fallback routines a worker runs when it overrides neither start form, and ties a
 * worker to the loading screen on its own scene object.
 */
#include "facades/LoadWorker.h"

#include "engine/SceneObject.h"
#include "ui/LoadingUI.h"

namespace kestrel {

engine::Routine LoadWorker::StartWork(std::string dataPath, std::string baseUrl, ThreadManager* threadMgr) {
    ShowUI();
    co_await engine::NextFrame();
}

engine::Routine LoadWorker::StartWork(std::string dataPath, AppFacade* facade, ThreadManager* threadMgr) {
    co_await engine::NextFrame();
}

void LoadWorker::ShowUI() {
    auto* ui = GetSceneObject().GetComponent<LoadingUI>();
    if (!ui) ui = GetSceneObject().AddComponent<LoadingUI>();
    // Stored even when null, so users of loadingUI must test it first.
    loadingUI = ui;
    if (ui) ui->Show(this);
}

}  // namespace kestrel
