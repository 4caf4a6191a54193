#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Routine.h"
#include "update/NotiData.h"
#include "update/ThreadManager.h"

namespace kestrel {

class AppFacade;

// One script-requested download (bus event LoadFile, 18: [0, url, localPath]) through the
// platform facade's ThreadManager. Reports on the same id: [1, url, megabytes] every 0.2 s
// while the file is not complete, then [2, url] 0.2 s after completion, and removes itself.
// There is no time-out: a download that never completes keeps reporting its last size.
class LoadFileWorker : public engine::Behaviour {
    KESTREL_COMPONENT(LoadFileWorker, engine::Behaviour)

public:
    static constexpr double REPORT_SECONDS = 0.2;

    void Awake() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    void Load(const std::string& url, const std::string& localPath);

    // The receiver; may be called from the transfer's thread (atomics only).
    void OnThreadCompleted(const NotiData& data);

    std::shared_ptr<AppFacade> ap;
    engine::Ref<ThreadManager> threadManager;
    std::atomic<int64_t> curSize{0};
    std::string url;
    std::atomic<bool> bFinish{false};

private:
    engine::Routine Report();
    NotiReceiver Receiver() { return NotiReceiver::Bind<LoadFileWorker, &LoadFileWorker::OnThreadCompleted>(this); }
};

}  // namespace kestrel
