#include "update/FileUpdate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Log.h"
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
    if (out.size() >= 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
    return true;
}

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

void FileUpdate::ResetPass() {
    {
        std::lock_guard<std::mutex> lock(m_downLock);
        downloadFiles.clear();
        m_downloaded.clear();
        fileSizes.clear();
    }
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
    threadManager->AddEvent(ThreadEvent(NotiConst::UPDATE_DOWNLOAD, {url, file, expect.md5, expect.SizeText()}), Receiver());
}

// --- Lists ------------------------------------------------------------------------------------

FileList FileUpdate::GetFiles(std::string_view fileContent) { return FileList::Parse(fileContent); }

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
    if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const size_t slash = folder.rfind('/');
    if (slash != std::string_view::npos) folder.remove_prefix(slash + 1);
    return {listRole, std::string(folder), dataPath + FILES_TXT + std::string(ListVersionStore::SUFFIX)};
}

engine::Routine FileUpdate::StoreList(std::shared_ptr<engine::WebRequest> request, FileList& newList, std::string& error) {
    error.clear();
    newList = GetFiles(request->GetText());
    const std::string listPath = dataPath + FILES_TXT;
    std::string oldText;
    if (fs::exists(listPath) && ReadText(listPath, oldText)) {
        ClearOldFiles(GetFiles(oldText), newList);
        co_await engine::NextFrame();
    }
    Log::Info("---------OnUpdateResource------4");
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
                RemoveFile(local);
                bNeed = true;
            }
        }
        if (bNeed) {
            const std::string url = baseUrl + entry.Path() + "?v=" + md5;
            if (todoUrls.count(url)) {
                Log::Error("更新重复的 url： " + url);
            } else {
                int64_t size = 0;
                if (!entry.ParseSize(size))
                    Log::Error("file list: bad size \"" + Trim(entry.fields[2]) + "\" of " + entry.Path() + ", counted as 0");
                // A list of absurd sizes must not overflow the total.
                totalLen = size > INT64_MAX - totalLen.load() ? INT64_MAX : totalLen.load() + size;
                todo.push_back({url, local, entry.Expected()});
                todoUrls.insert(url);
                std::lock_guard<std::mutex> lock(m_downLock);
                fileSizes[local] = size;
            }
        }
        if (onEntry) onEntry(todo.size(), list.Count());
    }
}

engine::Routine FileUpdate::WatchDownload(std::string file, bool& bStalled) {
    bStalled = false;
    while (!IsDownOK(file)) {
        int64_t baseline = curLoadedSize.load();
        int stalls = 0;
        int noNet = 0;
        for (;;) {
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
    const std::string listPath = dataPath + FILES_TXT;
    std::string digest;
    if (!TryMd5File(listPath, digest, error)) {
        Log::Error(error);
        return false;
    }
    std::string writeError;
    if (!AtomicFile::Write(dataPath + MD5_TXT, digest, &writeError))
        Log::Error("can't write " + dataPath + MD5_TXT + ": " + writeError);
    return true;
}

}  // namespace kestrel
