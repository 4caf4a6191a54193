#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/NetworkReachability.h"
#include "engine/Routine.h"
#include "facades/LoadWorker.h"
#include "update/FileList.h"
#include "update/FileUpdate.h"
#include "update/NotiData.h"
#include "update/ThreadManager.h"

namespace kestrel {

class AppFacade;
class ThreadManager;

// Brings one application's installed files up to date with its update server before its
// resources load, under the loading screen. One pass:
//   wait for a network (optional) -> find a reachable file server -> fetch "files.txt", delete
//   what it drops or changes, store it -> hash every listed file (one per frame) and queue the
//   missing or different ones -> download them one by one through the ThreadManager, watching
//   for stalls -> write "md5.txt" (the MD5 of the stored list).
// An unreachable server ends the pass quietly in offline mode, otherwise asks the player to
// retry; a retry, or an automatic one after a change of network, runs the pass again.
//
// Threads: everything runs on the main thread except OnThreadCompleted, which the download
// service may call from its transfer's thread. It only writes the byte counters and the speed
// (atomics) and appends to the completed list (under m_downLock), which the routines poll.
class UpdateWorker : public LoadWorker, public FileUpdate {
    KESTREL_COMPONENT(UpdateWorker, LoadWorker)

public:
    // Wait for a network connection before starting (set from the built-in configuration).
    static inline bool autoCheckNet = false;

    // Loading-screen tips.
    static constexpr int TIP_RETRY = 0;         // default text of the retry dialog
    static constexpr int TIP_NO_INTERNET = 1;   // the internet itself is unreachable
    static constexpr int TIP_NO_SERVER = 2;     // the internet is fine, the file server is not
    static constexpr int TIP_CHECKING = 3;      // format: files queued, files listed
    static constexpr int TIP_DOWNLOADING = 6;   // format: MB done, MB total, speed in KB/s
    static constexpr const char* DOWNLOAD_FORMAT = "{0} MB / {1} MB {2} kb/s";


    static constexpr float INTERNET_PROBE_LIMIT = 5;
    // Frames the retry dialog waits for the loading screen's panel to exist.
    static constexpr int PANEL_WAIT_FRAMES = 60;

    using LoadWorker::StartWork;
    engine::Routine StartWork(std::string dataPath, AppFacade* facade, ThreadManager* threadMgr) override;
    float GetProgress() override;


    void Awake() override;

    // State the loading screen and the tests read.
    float start_percent = 0;
    bool needRetry = false;
    bool justChangeNetWork = false;
    int autoNetTryCnt = 3;

private:
    void Init();
    engine::Routine UpdatePass();
    engine::Routine FindFileServer(bool& bReachable);
    engine::Routine ProbeInternetAndAsk();
    engine::Routine NetRetry();
    engine::Routine RetryDialog(std::string tip);
    engine::Routine ShowProgress();
    engine::Routine NetWatcher();
    std::string Tip(int idx);
    void SetDescribeChecking(size_t queued, size_t listed);

    AppFacade* facade = nullptr;
    engine::NetworkReachability m_reachability = engine::NetworkReachability::eNotReachable;
};

}  // namespace kestrel
