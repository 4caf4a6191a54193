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
class UpdateWorker : public LoadWorker {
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

    static constexpr const char* FILES_TXT = "files.txt";
    static constexpr const char* MD5_TXT = "md5.txt";
    static constexpr const char* PING_TXT = "ping.txt";

    static constexpr double LIST_TIMEOUT = 13;   // seconds for the file list request
    static constexpr double POLL_SECONDS = 0.1;  // download watch and progress display
    static constexpr int MAX_STALL_CHECKS = 80;
    static constexpr int MAX_NO_NET_CHECKS = 50;
    static constexpr float INTERNET_PROBE_LIMIT = 5;

    using LoadWorker::StartWork;
    engine::Routine StartWork(std::string dataPath, AppFacade* facade, ThreadManager* threadMgr) override;
    float GetProgress() override;

    void OnThreadCompleted(const NotiData& data);
    bool IsDownOK(const std::string& file);
    void BeginDownload(const std::string& url, const std::string& file);
    // A download that is installed only when it matches its list entry.
    void BeginDownload(const std::string& url, const std::string& file, const ExpectedFile& expect);
    static FileList GetFiles(std::string_view fileContent);
    // Deletes the local files of entries the new list drops or whose digest field changed.
    void ClearOldFiles(const FileList& oldDic, const FileList& newDic);

    // The cache-busting stamp of the file list URL, "yyyymmddhhmmss" as a date formatter reads
    // it: year, minute, day, hour (12-hour clock), minute, second.
    static std::string FileListStamp(const std::tm& local);

    void Awake() override;

    // State the loading screen and the tests read.
    std::atomic<int64_t> curFullLoadedSize{0};
    std::atomic<int64_t> curLoadedSize{0};
    std::atomic<int64_t> totalLen{0};
    std::atomic<float> curLoadSpeed{0};
    float start_percent = 0;
    bool needRetry = false;
    bool justChangeNetWork = false;
    int autoNetTryCnt = 3;
    std::string dataPath;
    std::string baseUrl;

private:
    void Init();
    engine::Routine UpdatePass();
    engine::Routine FindFileServer(bool& bReachable);
    engine::Routine ProbeInternetAndAsk();
    engine::Routine WatchDownload(std::string file, bool& bGaveUp);
    engine::Routine NetRetry();
    engine::Routine RetryDialog(std::string tip);
    engine::Routine ShowProgress();
    engine::Routine NetWatcher();
    std::string Tip(int idx);
    void SetDescribeChecking(size_t queued, size_t listed);
    NotiReceiver Receiver();

    AppFacade* facade = nullptr;
    ThreadManager* threadManager = nullptr;
    engine::NetworkReachability m_reachability = engine::NetworkReachability::eNotReachable;

    std::mutex m_downLock;  // guards downloadFiles, m_downloaded and fileSizes
    std::vector<std::string> downloadFiles;
    std::unordered_set<std::string> m_downloaded;
    std::unordered_map<std::string, int64_t> fileSizes;
};

}  // namespace kestrel
