#include "update/UpdateWorker.h"

namespace kestrel {

engine::Routine UpdateWorker::StartWork(std::string dataPath, std::shared_ptr<AppFacade> facade, ThreadManager* threadMgr) {
    (void)dataPath;
    (void)facade;
    (void)threadMgr;
    co_return;
}

}  // namespace kestrel
