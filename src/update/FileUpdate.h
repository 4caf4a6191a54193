#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Routine.h"
#include "update/DigestCache.h"
#include "update/ExpectedFile.h"
#include "update/FileList.h"
#include "update/ListSignatureCheck.h"
#include "update/NotiData.h"
#include "update/ThreadManager.h"

namespace engine {
class WebRequest;
}

namespace kestrel {

// The steps of an update pass that the platform update (UpdateWorker, under the loading screen)
// and the game update from the hall (UpdateResWorker, reporting on the bus) share, over one
// application folder (dataPath) and its server folder (baseUrl):
//
//   FetchList      GET baseUrl + "files.txt?v=<stamp>" (13 s), its signature when required
//   StoreList      delete what the new list drops or changes, store the new list
//   PlanDownloads  hash every listed file (one per frame); queue the missing or different ones
//   BeginDownload / WatchDownload   one download through the ThreadManager, watched for stalls
//   WriteListDigest  "md5.txt", the MD5 of the stored list
//
// The fast update ("fastUpdate" deployment setting, read at the start of each pass) plans
// against the digest cache and hashes only the files whose status changed, on worker threads
// (PlanDownloads), downloads every queued file at once (DownloadAll), and before "md5.txt"
// flushes the folders of the installed files and saves the cache (WriteListDigest).
//
// Each step reports a failure as an error text and leaves the decision (retry dialog, bus
// event) to its caller. Threads: OnThreadCompleted may run on a transfer's thread; it only
// writes the atomic counters and, under m_downLock, the completed list.
class FileUpdate {
public:
    static constexpr const char* FILES_TXT = "files.txt";
    static constexpr const char* MD5_TXT = "md5.txt";
    static constexpr const char* PING_TXT = "ping.txt";
    static constexpr double LIST_TIMEOUT = 13;   // seconds for the file list request
    static constexpr double POLL_SECONDS = 0.1;  // the download watch
    static constexpr int MAX_STALL_CHECKS = 80;
    static constexpr int MAX_NO_NET_CHECKS = 50;

    // One queued download: where from, where to, and what the file must be.
    struct Download {
        std::string url, local;
        ExpectedFile expect;
    };

    virtual ~FileUpdate() = default;

    void OnThreadCompleted(const NotiData& data);
    bool IsDownOK(const std::string& file);
    void BeginDownload(const std::string& url, const std::string& file);
    void BeginDownload(const std::string& url, const std::string& file, const ExpectedFile& expect);
    static FileList GetFiles(std::string_view fileContent);
    // Deletes the local files of entries the new list drops or whose digest field changed.
    void ClearOldFiles(const FileList& oldDic, const FileList& newDic);
    // The cache-busting stamp of the file list URL, "yyyymmddhhmmss" as a date formatter reads
    // it: year, minute, day, hour (12-hour clock), minute, second.
    static std::string FileListStamp(const std::tm& local);

    // State the owners, their displays and the tests read.
    std::atomic<int64_t> curFullLoadedSize{0};
    std::atomic<int64_t> curLoadedSize{0};
    std::atomic<int64_t> totalLen{0};
    std::atomic<float> curLoadSpeed{0};
    std::string dataPath;
    std::string baseUrl;

protected:
    // Clears the completed list, the sizes and the counters (the start of a pass).
    void ResetPass();
    // Detaches this update from the download service (its own jobs and transfer only).
    void Detach();

    // The file list: on success `request` holds it (the caller releases it); otherwise error
    // holds "can't load"'s text or the signature's fault, and the request is released.
    engine::Routine FetchList(std::shared_ptr<engine::WebRequest>& request, std::string& listUrl, std::string& error);
    // Parses the fetched list, deletes the files the old list had that it drops or changes and
    // stores it as dataPath + "files.txt". error: the list could not be stored.
    engine::Routine StoreList(std::shared_ptr<engine::WebRequest> request, FileList& newList, std::string& error);
    // Checks every entry against its MD5 (one file hashed per frame), deletes the different
    // ones and queues what is missing, adding the sizes to totalLen. onEntry(queued, listed)
    // after each entry. error: a file could not be hashed.
    engine::Routine PlanDownloads(const FileList& list, std::vector<Download>& todo,
                                  std::function<void(size_t, size_t)> onEntry, std::string& error);
    // Watches one started download until it completes; bStalled when it gave up: more than 80
    // checks of 0.1 s without MinNetSpeed new bytes, or more than 50 of them without network.
    engine::Routine WatchDownload(std::string file, bool& bStalled);
    // The fast update: starts every download at once and watches them until all are in place;
    // bStalled when one failed (a stalled transfer among them) or the whole pass stopped moving
    // as WatchDownload sees it. The pass's own jobs are then detached.
    engine::Routine DownloadAll(const std::vector<Download>& todo, bool& bStalled);
    bool IsFastPass() const { return m_bFast; }
    // Writes "md5.txt" (the MD5 of the stored list); false with the cause.
    bool WriteListDigest(std::string& error);

    ThreadManager* threadManager = nullptr;
    // What the file list's signature must name as its role (ListClaims::HALL or GAME).
    std::string listRole = std::string(ListClaims::HALL);

private:
    // The signed claims the file list must carry: listRole, the server folder, this data
    // folder's version store.
    ListSignatureCheck::Expectation ListExpectation() const;
    ListSignatureCheck::Accepted m_acceptedList;  // set by FetchList, stored with the list
    engine::Routine PlanFast(const FileList& list, std::vector<Download>& todo,
                             std::function<void(size_t, size_t)> onEntry, std::string& error);
    // Queues entry's download unless its URL is queued already (seed and fast planning alike).
    void Queue(const FileListEntry& entry, const std::string& local, std::vector<Download>& todo,
               std::unordered_set<std::string>& todoUrls);
    // The fast pass's end: records the downloaded files, flushes their folders, saves the cache.
    bool FinishFastPass(std::string& error);
    std::string RelativePath(const std::string& local) const;

    NotiReceiver Receiver() { return NotiReceiver::Bind<FileUpdate, &FileUpdate::OnThreadCompleted>(this); }

    std::mutex m_downLock;  // guards downloadFiles, m_downloaded, fileSizes, m_inFlight, m_failure
    std::vector<std::string> downloadFiles;
    std::unordered_set<std::string> m_downloaded;
    std::unordered_map<std::string, int64_t> fileSizes;

    // The fast pass.
    std::atomic<bool> m_bFast{false};  // read by the notifications of other threads
    std::unordered_map<std::string, int64_t> m_inFlight;  // bytes so far of each transfer
    int64_t m_inFlightTotal = 0;
    std::string m_failure;           // the first failed download's error
    std::vector<std::pair<std::string, std::string>> m_installed;  // downloaded this pass: local path, MD5
    DigestCache m_cache;
};

}  // namespace kestrel
