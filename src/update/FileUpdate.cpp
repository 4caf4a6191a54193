/*
 * Brings a data folder up to date with a server's file list. FetchList downloads the list and
 * checks its signature where required, StoreList deletes files that the new list drops or changes
 * and saves it, PlanDownloads queues what the folder lacks, and WriteListDigest closes the pass.
 * Transfers run through threadManager, whose notifications arrive in OnThreadCompleted; m_downLock
 * guards the bookkeeping they share with the routines. ResetPass must come first, as it picks the
 * way of working: one hash per frame and a watch per file, or the fast pass with a digest cache,
 * hashing threads and all downloads at once.
 */
#include "update/FileUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "scripting/Util.h"
#include "update/AtomicFile.h"
#include "update/ProgressWord.h"

namespace kestrel {

namespace fs = std::filesystem;
using engine::Log;

namespace {

// The file as text, without a UTF-8 byte order mark; false when it cannot be read.
bool ReadText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    // Left in place, the mark would become part of the first entry's path and that entry would
    // match nothing.
    if (out.size() >= 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
    return true;
}

// A file that is already gone is no error to fs::remove; any other failure is logged and the
// caller carries on.
void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) Log::Error("can't delete " + path + ": " + ec.message());
}

// Util::md5file without the throw: false with the error text when the file cannot be hashed.
bool TryMd5File(const std::string& path, std::string& digest, std::string& error) {
    try {
        digest = Util::md5file(path);
        return true;
    } catch (const ShellError& e) {
        error = e.what();
        return false;
    }
}

void CreateParent(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    fs::create_directories(parent, ec);
}

}  // namespace

// Clears everything a pass accumulates. DownloadAll counts completions by the size of
// downloadFiles, so leftovers from an earlier pass would make it finish too early.
void FileUpdate::ResetPass() {
    {
        std::lock_guard<std::mutex> lock(m_downLock);
        downloadFiles.clear();
        m_downloaded.clear();
        fileSizes.clear();
        m_inFlight.clear();
        m_inFlightTotal = 0;
        m_failure.clear();
    }
    m_installed.clear();
    // Read once here, so that planning, notifications and the closing step of one pass agree on
    // the mode even if the setting changes.
    m_bFast = DeploymentSettings::Get().fastUpdate;
    curFullLoadedSize = 0;
    curLoadedSize = 0;
    totalLen = 0;
    curLoadSpeed = 0;
}

void FileUpdate::Detach() {
    if (threadManager) threadManager->RmEvent(nullptr, Receiver());
}

// --- Notifications ----------------------------------------------------------------------------

void FileUpdate::OnThreadCompleted(const NotiData& data) {
    if (data.evName.empty()) return;
    if (m_bFast) {
        // Many transfers at once: the bytes in flight are the sum over them.
        std::lock_guard<std::mutex> lock(m_downLock);
        auto inFlight = m_inFlight.find(data.evFile);
        // Copied out now, because the erase below invalidates the iterator while the value is
        // still needed.
        const int64_t before = inFlight == m_inFlight.end() ? 0 : inFlight->second;
        if (data.evName == NotiConst::UPDATE_PROGRESS) {
            const int64_t bytes = ProgressWord::Bytes(data.Word());
            m_inFlight[data.evFile] = bytes;
            // Adding only the difference keeps the total equal to the sum over the map without
            // walking it: a file that reports 100 and then 250 bytes adds 100 and then 150.
            m_inFlightTotal += bytes - before;
        } else {
            // A transfer that ended, well or badly, takes its bytes out of flight. On success the
            // size from the list is counted as loaded instead.
            if (inFlight != m_inFlight.end()) m_inFlight.erase(inFlight);
            m_inFlightTotal -= before;
            if (data.evName == NotiConst::UPDATE_DOWNLOAD) {
                downloadFiles.push_back(data.evFile);
                m_downloaded.insert(data.evFile);
                if (auto it = fileSizes.find(data.evFile); it != fileSizes.end()) curFullLoadedSize += it->second;
            } else if (data.evName == NotiConst::UPDATE_FAILED && m_failure.empty()) {
                // The first failure is kept and later ones are ignored. A failed file never enters
                // downloadFiles, so this text is what ends the wait in DownloadAll.
                m_failure = data.Text().empty() ? std::string("download failed") : data.Text();
            }
        }
        curLoadedSize = m_inFlightTotal;
        return;
    }
    // Outside the fast pass the path arrives as the notification's text, and the progress belongs
    // to a single transfer, so its bytes return to 0 on completion.
    if (data.evName == NotiConst::UPDATE_DOWNLOAD) {
        const std::string path = data.Text();
        int64_t size = 0;
        {
            std::lock_guard<std::mutex> lock(m_downLock);
            downloadFiles.push_back(path);
            m_downloaded.insert(path);
            if (auto it = fileSizes.find(path); it != fileSizes.end()) size = it->second;
        }
        curFullLoadedSize += size;
        curLoadedSize = 0;
    } else if (data.evName == NotiConst::UPDATE_PROGRESS) {
        const int64_t word = data.Word();
        curLoadedSize = ProgressWord::Bytes(word);
        curLoadSpeed = ProgressWord::SpeedKBps(word);
    }
}

bool FileUpdate::IsDownOK(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_downLock);
    return m_downloaded.count(file) > 0;
}

void FileUpdate::BeginDownload(const std::string& url, const std::string& file) { BeginDownload(url, file, ExpectedFile{}); }

void FileUpdate::BeginDownload(const std::string& url, const std::string& file, const ExpectedFile& expect) {
    if (!threadManager) return;
    // The values travel by position: url, destination, digest, size. The overload without an
    // expectation sends those of an empty ExpectedFile.
    threadManager->AddEvent(ThreadEvent(NotiConst::UPDATE_DOWNLOAD, {url, file, expect.md5, expect.SizeText()}), Receiver());
}

// --- Lists ------------------------------------------------------------------------------------

FileList FileUpdate::GetFiles(std::string_view fileContent) { return FileList::Parse(fileContent); }

// Deletes the local file of each old entry that is absent from the new list or has another digest
// there. With old entries a|1, b|2, c|3 and new ones a|1, b|9, the files b and c go and a stays.
void FileUpdate::ClearOldFiles(const FileList& oldDic, const FileList& newDic) {
    for (const FileListEntry& old : oldDic.Entries()) {
        const FileListEntry* now = newDic.Find(old.Path());
        if (now && now->RawMd5() == old.RawMd5()) continue;
        const std::string local = old.LocalPath(dataPath);
        if (fs::exists(local)) RemoveFile(local);
        AtomicFile::Discard(local);  // a download of it that was cut off
    }
}

std::string FileUpdate::FileListStamp(const std::tm& t) {
    int hour12 = t.tm_hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_min, t.tm_mday, hour12, t.tm_min,
                  t.tm_sec);
    return buf;
}

// --- The steps --------------------------------------------------------------------------------

engine::Routine FileUpdate::FetchList(std::shared_ptr<engine::WebRequest>& request, std::string& listUrl, std::string& error) {
    error.clear();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    listUrl = baseUrl + FILES_TXT + "?v=" + FileListStamp(local);
    Log::Info("----OnUpdateResource---url " + listUrl);
    request = engine::WebRequest::Get(listUrl);
    request->SetTimeout(LIST_TIMEOUT);
    request->SetMaxBodyBytes(DeploymentSettings::Get().maxListBytes);
    request->Send();
    co_await engine::WaitFor(request);
    if (request->HasError()) {
        error = request->GetError();
        Log::Info("can't load: " + error);
        request->Release();
        co_return;
    }
    // Cleared first, so that StoreList cannot store the version of a list accepted in an earlier
    // pass.
    m_acceptedList = {};
    if (ListSignatureCheck::Required()) {
        // A list the publisher did not sign for this application, or an older one than this
        // data folder holds, is a failed download: nothing of it is installed.
        co_await ListSignatureCheck::Run(listUrl, request->GetData(), LIST_TIMEOUT, ListExpectation(), m_acceptedList,
                                         error);
        if (!error.empty()) request->Release();
    }
}

ListSignatureCheck::Expectation FileUpdate::ListExpectation() const {
    // The application is the server folder the list was requested from: baseUrl's last part.
    std::string_view folder(baseUrl);
    // The last part is found after dropping one trailing slash: "x/app1/" becomes "x/app1" and
    // then "app1". A baseUrl without a slash is used whole.
    if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const size_t slash = folder.rfind('/');
    if (slash != std::string_view::npos) folder.remove_prefix(slash + 1);
    return {listRole, std::string(folder), dataPath + FILES_TXT + std::string(ListVersionStore::SUFFIX)};
}

// The request is taken by value, so the coroutine shares its ownership across the suspension
// below.
engine::Routine FileUpdate::StoreList(std::shared_ptr<engine::WebRequest> request, FileList& newList, std::string& error) {
    error.clear();
    newList = GetFiles(request->GetText());
    const std::string listPath = dataPath + FILES_TXT;
    std::string oldText;
    if (fs::exists(listPath) && ReadText(listPath, oldText)) {
        // Must run before the new list replaces the old one on disk, since the old list is the
        // record of files that are no longer listed. If the run is cut off here, the next one
        // finds the old list again and repeats the clearing.
        ClearOldFiles(GetFiles(oldText), newList);
        co_await engine::NextFrame();
    }
    Log::Info("---------OnUpdateResource------4");
    // Writes the bytes as received rather than the parsed text, so the digest WriteListDigest
    // computes is that of the list as it was served.
    if (!AtomicFile::Write(listPath, request->GetData(), &error)) {
        error = "can't write " + listPath + ": " + error;
        Log::Error(error);
    } else if (!ListSignatureCheck::Remember(m_acceptedList, &error)) {
        // Without its version stored the list could be rolled back later: the pass fails.
        error = "can't write " + m_acceptedList.store + ": " + error;
        Log::Error(error);
    }
    request->Release();
}

engine::Routine FileUpdate::PlanDownloads(const FileList& list, std::vector<Download>& todo,
                                          std::function<void(size_t, size_t)> onEntry, std::string& error) {
    error.clear();
    if (m_bFast) {
        co_await PlanFast(list, todo, std::move(onEntry), error);
        co_return;
    }
    // The slow way: each present file is hashed on this thread, with a frame between files. The
    // fast pass branched off above.
    std::unordered_set<std::string> todoUrls;
    for (const FileListEntry& entry : list.Entries()) {
        const std::string local = entry.LocalPath(dataPath);
        CreateParent(local);
        const std::string md5 = entry.Md5();
        bool bNeed = !fs::exists(local);
        if (!bNeed) {
            std::string digest;
            if (!TryMd5File(local, digest, error)) {
                Log::Error(error);
                co_return;
            }
            co_await engine::NextFrame();  // one file hashed per frame
            if (md5 != digest) {
                // Deleted before it is queued, so if the pass is cut off the next one sees it as
                // missing and need not hash it again.
                RemoveFile(local);
                bNeed = true;
            }
        }
        if (bNeed) Queue(entry, local, todo, todoUrls);
        if (onEntry) onEntry(todo.size(), list.Count());
    }
}

// Adds one download and its size to the plan. A url already queued returns before the total grows,
// so it is neither fetched nor counted twice.
void FileUpdate::Queue(const FileListEntry& entry, const std::string& local, std::vector<Download>& todo,
                       std::unordered_set<std::string>& todoUrls) {
    const std::string url = baseUrl + entry.Path() + "?v=" + entry.Md5();
    if (todoUrls.count(url)) {
        Log::Error("更新重复的 url： " + url);
        return;
    }
    int64_t size = 0;
    if (!entry.ParseSize(size))
        Log::Error("file list: bad size \"" + Trim(entry.fields[2]) + "\" of " + entry.Path() + ", counted as 0");
    // A list of absurd sizes must not overflow the total.
    totalLen = size > INT64_MAX - totalLen.load() ? INT64_MAX : totalLen.load() + size;
    todo.push_back({url, local, entry.Expected()});
    todoUrls.insert(url);
    std::lock_guard<std::mutex> lock(m_downLock);
    // Keyed by local path because completions report that path; OnThreadCompleted looks the size
    // up under the same lock.
    fileSizes[local] = size;
}

// Waits for one file. The name is taken by value because a reference could dangle while the
// coroutine is suspended.
engine::Routine FileUpdate::WatchDownload(std::string file, bool& bStalled) {
    bStalled = false;
    while (!IsDownOK(file)) {
        // The baseline and both counters last until MinNetSpeed bytes have arrived, however many
        // polls that takes, and then start afresh. A slow transfer therefore adds up towards the
        // threshold while its polls count as stalls.
        int64_t baseline = curLoadedSize.load();
        int stalls = 0;
        int noNet = 0;
        for (;;) {
            // Looked at before each poll: completion sets curLoadedSize back to 0, which the
            // comparison below would take for a stall.
            if (IsDownOK(file)) {
                co_await engine::WaitForEndOfFrame();
                break;
            }
            co_await engine::WaitForSeconds(POLL_SECONDS);
            if (curLoadedSize.load() - baseline < AppConst::MinNetSpeed) {
                ++stalls;
                if (!Util::NetAvailable()) ++noNet;
                if (noNet > MAX_NO_NET_CHECKS || stalls > MAX_STALL_CHECKS) {
                    bStalled = true;
                    co_return;
                }
                continue;
            }
            co_await engine::WaitForEndOfFrame();
            break;
        }
    }
}

bool FileUpdate::WriteListDigest(std::string& error) {
    // The fast pass has to flush its folders first; if that fails, no digest is written.
    if (m_bFast && !FinishFastPass(error)) return false;
    const std::string listPath = dataPath + FILES_TXT;
    std::string digest;
    if (!TryMd5File(listPath, digest, error)) {
        Log::Error(error);
        return false;
    }
    std::string writeError;
    // Failing to write the digest is logged but does not fail the pass, unlike failing to read the
    // list.
    if (!AtomicFile::Write(dataPath + MD5_TXT, digest, &writeError))
        Log::Error("can't write " + dataPath + MD5_TXT + ": " + writeError);
    return true;
}

// --- The fast pass --------------------------------------------------------------------------

namespace {

// Hashes files on worker threads while the frames go on. Destroying the batch (the pass's
// routine stopped) stops the workers after the file each is hashing and joins them.
class HashBatch {
public:
    // The three vectors have equal length, so each worker writes only the slots of its own index
    // and needs no lock. m_paths must stay declared first, as the other two take their size from
    // it after the move.
    explicit HashBatch(std::vector<std::string> paths) : m_paths(std::move(paths)), m_digests(m_paths.size()), m_errors(m_paths.size()) {
        if (m_paths.empty()) return;
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        // 3 paths on 16 cores start 3 threads, 100 paths on 4 cores start 4, and 100 on 16 start
        // 8. The max above covers hardware_concurrency returning 0 when it is unknown.
        const size_t workers = std::min<size_t>({m_paths.size(), hw, 8});
        for (size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { Work(); });
    }
    ~HashBatch() {
        m_bStop = true;
        // Needed because destroying a std::thread that is still joinable terminates the program.
        for (auto& t : m_threads) t.join();
    }
    // The acquire pairs with the release in Work: once the count is full, every digest and error
    // written by the workers is visible to the caller.
    bool Done() const { return m_done.load(std::memory_order_acquire) == m_paths.size(); }
    // After Done.
    const std::string& Digest(size_t i) const { return m_digests[i]; }
    const std::string& Error(size_t i) const { return m_errors[i]; }

private:
    void Work() {
        for (;;) {
            // The atomic increment hands each index to exactly one worker.
            const size_t i = m_next.fetch_add(1);
            if (i >= m_paths.size() || m_bStop) return;
            // An empty error means success to the reader, so a failure without text is given one.
            if (!TryMd5File(m_paths[i], m_digests[i], m_errors[i]) && m_errors[i].empty()) m_errors[i] = "cannot hash " + m_paths[i];
            // Failures are counted too, otherwise Done would never become true.
            m_done.fetch_add(1, std::memory_order_release);
        }
    }
    std::vector<std::string> m_paths, m_digests, m_errors;
    std::atomic<size_t> m_next{0}, m_done{0};
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_threads;
};

bool StatFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// The digest the shell computes for a file it installed (the list's, which the check before
// the rename compared without regard to letter case). Planning compares the list's digest with
// the recorded one as the seed compares it with a computed one: exactly.
std::string LowerHex(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Gives the key used in the digest cache: with dataPath "d/", "d/a.txt" becomes "a.txt". A path
// not below dataPath is returned unchanged.
std::string FileUpdate::RelativePath(const std::string& local) const {
    return local.compare(0, dataPath.size(), dataPath) == 0 ? local.substr(dataPath.size()) : local;
}

// Sorts the entries by a stat call into missing, known from the cache and unsure, hashes only the
// unsure ones on threads, then queues what is missing or differs. The list must outlive the
// routine unchanged, because pointers to its entries are held across frames.
engine::Routine FileUpdate::PlanFast(const FileList& list, std::vector<Download>& todo,
                                     std::function<void(size_t, size_t)> onEntry, std::string& error) {
    const std::string cachePath = DigestCache::PathFor(dataPath);
    AtomicFile::Discard(cachePath);  // a save cut off by a kill
    m_cache.Load(cachePath);
    std::unordered_set<std::string> todoUrls, folders, locals;
    struct Unsure {
        const FileListEntry* entry;
        std::string local;
        DigestCache::Status status;
    };
    std::vector<Unsure> unsure;  // present, but changed since the cache saw them
    std::vector<std::pair<const FileListEntry*, std::string>> missing;
    for (const FileListEntry& entry : list.Entries()) {
        std::string local = entry.LocalPath(dataPath);
        // The set makes CreateParent run once per folder rather than once per file.
        if (std::string folder = fs::path(local).parent_path().string(); folders.insert(folder).second) CreateParent(local);
        struct stat st {};
        if (!StatFile(local, st)) {
            std::error_code ec;
            // Something other than a regular file stands at the path, such as a folder, so the
            // planning fails instead of queueing a download onto it.
            if (fs::exists(local, ec)) {
                error = "cannot check " + local + ": not a file";
                Log::Error(error);
                co_return;
            }
            missing.emplace_back(&entry, std::move(local));
            continue;
        }
        // Taken before the hashing, so if the file is changed meanwhile, the status recorded below
        // is the earlier one and not that of the changed file.
        const auto status = DigestCache::Status::Of(st);
        const std::string rel = RelativePath(local);
        // Skipping the hash takes both a status that matches the cache and a cached digest equal
        // to the listed one.
        if (const std::string* md5 = m_cache.Match(rel, status); md5 && *md5 == entry.Md5()) continue;
        unsure.push_back({&entry, std::move(local), status});
    }
    if (!unsure.empty()) {
        std::vector<std::string> paths;
        paths.reserve(unsure.size());
        for (const Unsure& u : unsure) paths.push_back(u.local);
        // Owned by the coroutine frame, so stopping the routine destroys the batch and joins its
        // threads.
        auto batch = std::make_unique<HashBatch>(std::move(paths));
        while (!batch->Done()) co_await engine::NextFrame();
        // All errors are looked at before any file is touched, so a hash that failed leaves the
        // folder as it was.
        for (size_t i = 0; i < unsure.size(); ++i) {
            if (!batch->Error(i).empty()) {
                error = batch->Error(i);
                Log::Error(error);
                co_return;
            }
        }
        for (size_t i = 0; i < unsure.size(); ++i) {
            const Unsure& u = unsure[i];
            const std::string rel = RelativePath(u.local);
            if (batch->Digest(i) == u.entry->Md5()) {
                m_cache.Record(rel, u.status, batch->Digest(i));
            } else {
                m_cache.Forget(rel);
                RemoveFile(u.local);
                missing.emplace_back(u.entry, u.local);
            }
        }
    }
    // In list order, as the seed queues them.
    std::unordered_map<const FileListEntry*, std::string> need;
    // The missing files come first in this vector and the mismatched ones after them, so a lookup
    // by entry is needed to restore list order.
    for (auto& [entry, local] : missing) need.emplace(entry, std::move(local));
    for (const FileListEntry& entry : list.Entries()) {
        auto it = need.find(&entry);
        if (it == need.end()) continue;
        // Two entries that name one local file (paths equal once trimmed) would be written by
        // two transfers at once: the first one wins, as it does in the list.
        if (!locals.insert(it->second).second) {
            Log::Error("file list: skipped entry " + entry.Path() + ": its local file is listed already");
            continue;
        }
        // The old digest must not outlive the file it described if the download fails.
        m_cache.Forget(RelativePath(it->second));
        Queue(entry, it->second, todo, todoUrls);
    }
    // Called once with the final counts, whereas the slow way calls it after each entry.
    if (onEntry) onEntry(todo.size(), list.Count());
    Log::Info("fast update: " + std::to_string(list.Count()) + " listed, " + std::to_string(unsure.size()) + " hashed, " +
              std::to_string(todo.size()) + " to download");
    // What was hashed is remembered even when the downloads fail.
    std::string saveError;
    if (!m_cache.Save(cachePath, &saveError)) Log::Warning("digest cache not saved: " + saveError);
}

// Queues every download at once and watches them as a whole. bStalled is set both for a reported
// failure and for too little progress.
engine::Routine FileUpdate::DownloadAll(const std::vector<Download>& todo, bool& bStalled) {
    bStalled = false;
    m_installed.clear();
    if (todo.empty()) co_return;
    for (const auto& [url, local, expect] : todo) {
        Log::Info("update: " + url);
        BeginDownload(url, local, expect);
    }
    const double started = engine::Time::GetTime();
    int64_t baseline = 0;
    int stalls = 0, noNet = 0;
    double lastCheck = started;
    for (;;) {
        size_t done;
        std::string failure;
        {
            std::lock_guard<std::mutex> lock(m_downLock);
            done = downloadFiles.size();  // one completion per queued download
            failure = m_failure;
        }
        if (!failure.empty()) {
            Log::Error("update: " + failure);
            bStalled = true;
            break;
        }
        if (done >= todo.size()) break;
        // Completion is looked for every frame; the stall watch keeps its 0.1 s checks.
        co_await engine::NextFrame();
        if (engine::Time::GetTime() - lastCheck < POLL_SECONDS) continue;
        lastCheck = engine::Time::GetTime();
        // Finished files count with their listed size and running ones with the bytes received so
        // far.
        const int64_t bytes = curFullLoadedSize.load() + curLoadedSize.load();
        const double elapsed = engine::Time::GetTime() - started;
        // An average since the start of the downloads, not the speed of the moment.
        if (elapsed > 0) curLoadSpeed = static_cast<float>(static_cast<double>(bytes) * ProgressWord::BYTES_TO_KB / elapsed);
        // The baseline moves only once enough has arrived. With a MinNetSpeed of 100, totals of 60
        // and then 120 give one stall, followed by a reset with the baseline at 120.
        if (bytes - baseline >= AppConst::MinNetSpeed) {
            baseline = bytes;
            stalls = noNet = 0;
            continue;
        }
        ++stalls;
        if (!Util::NetAvailable()) ++noNet;
        if (noNet > MAX_NO_NET_CHECKS || stalls > MAX_STALL_CHECKS) {
            bStalled = true;
            break;
        }
    }
    if (bStalled) {
        // Returning here leaves m_installed empty, so no file of an unfinished pass is recorded in
        // the cache as installed.
        Detach();
        co_return;
    }
    for (const auto& d : todo) m_installed.emplace_back(d.local, LowerHex(d.expect.md5));
}

// Flushes each folder that received a file, then records the new files in the cache and saves it.
// Only a failed flush fails the pass.
bool FileUpdate::FinishFastPass(std::string& error) {
    // The names of the installed files reach the disk before the pass is recorded as complete.
    std::unordered_set<std::string> folders;
    for (const auto& [local, md5] : m_installed) {
        std::string folder = fs::path(local).parent_path().string();
        if (!folders.insert(folder).second) continue;
        // A bare file name has an empty parent, which stands for the current folder.
        if (!AtomicFile::FlushFolder(folder.empty() ? std::string(".") : folder, &error)) {
            Log::Error(error);
            return false;
        }
    }
    // What the shell itself wrote: its list digest was checked before the rename.
    for (const auto& [local, md5] : m_installed) {
        struct stat st {};
        // A file skipped here gets no cache record, so the next fast pass hashes it if it is
        // present.
        if (!ExpectedFile::IsMd5Text(md5) || !StatFile(local, st)) continue;
        m_cache.Record(RelativePath(local), DigestCache::Status::Of(st), md5);
    }
    m_installed.clear();
    std::string saveError;
    // A lost cache costs only time, because files without a record are hashed again.
    if (!m_cache.Save(DigestCache::PathFor(dataPath), &saveError)) Log::Warning("digest cache not saved: " + saveError);
    return true;
}

}  // namespace kestrel
