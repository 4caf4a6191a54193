/*
 * Downloads one file through the platform's ThreadManager, reports it on the event bus and then
 * destroys itself. Load starts the Report routine and queues the job; OnThreadCompleted only
 * stores the byte count and the finish flag, which Report polls. Awake must run before Load, since
 * it finds the manager.
 */
#include "update/LoadFileWorker.h"

#include <filesystem>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "facades/AppFacade.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"
#include "facades/FaceType.h"
#include "facades/ManagerName.h"
#include "update/ProgressWord.h"

namespace kestrel {

void LoadFileWorker::Awake() {
    curSize = 0;
    bFinish = false;
    ap = AppFacade::GetApp(FaceType::ePlat);
    if (ap) threadManager = ap->GetManager<ThreadManager>(ManagerName::Thread);
}

void LoadFileWorker::OnDestroy() {
    // Withdraws the receiver, which is bound to this object, before the object goes away.
    if (threadManager) threadManager->RmEvent(nullptr, Receiver());
}

void LoadFileWorker::Load(const std::string& urlIn, const std::string& localPath) {
    bFinish = false;
    curSize = 0;
    url = urlIn;
    std::filesystem::path parent = std::filesystem::path(localPath).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }
    // A second Load would otherwise leave two Report routines sending events side by side.
    StopAllRoutines();
    StartRoutine(Report());
    if (!threadManager) {
        engine::Log::Error("LoadFileWorker: the platform has no ThreadManager; cannot load " + url);
        return;
    }
    threadManager->AddEvent(ThreadEvent(NotiConst::UPDATE_DOWNLOAD, {url, localPath}), Receiver());
}

void LoadFileWorker::OnThreadCompleted(const NotiData& data) {
    if (data.evName == NotiConst::UPDATE_DOWNLOAD)
        bFinish = true;
    else if (data.evName == NotiConst::UPDATE_PROGRESS)
        curSize = ProgressWord::Bytes(data.Word());
}

engine::Routine LoadFileWorker::Report() {
    const std::string reported = url;
    while (!bFinish) {
        // The first argument is the state: 1 with the megabytes so far, 2 once finished.
        EventManager::Inst().Send(EEvent::LoadFile, EventArgs{1, reported, ProgressWord::Megabytes(curSize.load())});
        co_await engine::WaitForSeconds(REPORT_SECONDS);
    }
    co_await engine::WaitForSeconds(REPORT_SECONDS);
    EventManager::Inst().Send(EEvent::LoadFile, EventArgs{2, reported});
    // Comes last because the worker is not used after its final event.
    engine::Destroy(this);
}

}  // namespace kestrel
