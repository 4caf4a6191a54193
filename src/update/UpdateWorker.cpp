#include "update/UpdateWorker.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "scripting/Util.h"
#include "ui/LoadingUI.h"
#include "ui/StringFormat.h"
#include "update/AtomicFile.h"
#include "update/ListSignatureCheck.h"
#include "update/NetPing.h"
#include "update/ProgressWord.h"

#if __has_include("boot/ConfigUpdate.h")
#include "boot/ConfigUpdate.h"
#define KESTREL_HAS_CONFIG_UPDATE 1
#endif

namespace kestrel {

namespace fs = std::filesystem;
using engine::Log;

namespace {

const char* BoolText(bool b) { return b ? "True" : "False"; }

std::string Number2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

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

// --- Component and entry ---------------------------------------------------------------------

void UpdateWorker::Awake() {
    m_reachability = engine::Reachability::GetInternetReachability();
    StartRoutine(NetWatcher());
}

engine::Routine UpdateWorker::NetWatcher() {
    for (;;) {
        co_await engine::NextFrame();
        auto now = engine::Reachability::GetInternetReachability();
        if (now != m_reachability) {
            m_reachability = now;
            justChangeNetWork = true;
        }
    }
}

NotiReceiver UpdateWorker::Receiver() { return NotiReceiver::Bind<UpdateWorker, &UpdateWorker::OnThreadCompleted>(this); }

engine::Routine UpdateWorker::StartWork(std::string dataPathIn, AppFacade* facadeIn, ThreadManager* threadMgr) {
    dataPath = std::move(dataPathIn);
    facade = facadeIn;
    baseUrl = facade ? facade->UrlPath() : std::string();
    threadManager = threadMgr;
    SetEnabled(true);
    {
        std::error_code ec;
        fs::create_directories(dataPath, ec);
    }
    ShowUI();
    StartRoutine(ShowProgress());
    if (!threadManager) Log::Error("UpdateWorker: no ThreadManager to download with");

    do {
        Init();
        needRetry = false;
        co_await UpdatePass();
        if (threadManager) threadManager->RmEvent(nullptr, Receiver());
    } while (needRetry);

    co_await engine::NextFrame();
    engine::Destroy(this);
}

void UpdateWorker::Init() {
    step = Step::eNone;
    {
        std::lock_guard<std::mutex> lock(m_downLock);
        downloadFiles.clear();
        m_downloaded.clear();
        fileSizes.clear();
    }
    justChangeNetWork = false;
    curFullLoadedSize = 0;
    curLoadedSize = 0;
    totalLen = 0;
    curLoadSpeed = 0;
}

float UpdateWorker::GetProgress() {
    const int64_t total = totalLen.load();
    if (total <= 0) return start_percent;
    double done = static_cast<double>(curFullLoadedSize.load() + curLoadedSize.load()) / static_cast<double>(total);
    float p = start_percent + (0.5f - start_percent) * static_cast<float>(done);
    return p > 0.5f ? 0.5f : p;
}

// --- The pass --------------------------------------------------------------------------------

engine::Routine UpdateWorker::UpdatePass() {
    start_percent = 0;
    Log::Info("------------Util.NetAvailable------------");
    if (autoCheckNet) {
        while (!Util::NetAvailable()) co_await engine::WaitForSeconds(1);
    }
    const bool bNet = Util::NetAvailable();
    Log::Info(std::string("OnUpdateResource------Util.NetAvailable------------ ") + BoolText(bNet));
    if (AppConst::bEnableOffnet) {
        if (!bNet) co_return;  // offline: the installed resources are used
        Log::Info("---------OnUpdateResource------可离线");
    }

    Log::Info("---------OnUpdateResource------1");
    step = Step::eUpdateFirstFile;
    if (threadManager) threadManager->Clear();
    bool bReachable = false;
    co_await FindFileServer(bReachable);
    Log::Info("---------OnUpdateResource------2");

    if (!bReachable) {
        if (AppConst::bEnableOffnet) {
            Log::Info("---------OnUpdateResource------进入离线, 不下载新资源");
            co_return;
        }
        co_await ProbeInternetAndAsk();
        co_return;
    }

    // The file list.
    Log::Info("---------OnUpdateResource------3");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string listUrl = baseUrl + FILES_TXT + "?v=" + FileListStamp(local);
    Log::Info("----OnUpdateResource---url " + listUrl);
    auto request = engine::WebRequest::Get(listUrl);
    request->SetTimeout(LIST_TIMEOUT);
    request->Send();
    co_await engine::WaitFor(request);
    if (request->HasError()) {
        std::string error = request->GetError();
        Log::Info("can't load: " + error);
        co_await RetryDialog(error);
        request->Release();
        co_return;
    }
    if (ListSignatureCheck::Required()) {
        // A list the publisher did not sign is a failed download: nothing of it is installed.
        std::string error;
        co_await ListSignatureCheck::Run(listUrl, request->GetData(), LIST_TIMEOUT, error);
        if (!error.empty()) {
            request->Release();
            co_await RetryDialog(error);
            co_return;
        }
    }

    FileList newList = GetFiles(request->GetText());
    const std::string listPath = dataPath + FILES_TXT;
    std::string oldText;
    if (fs::exists(listPath) && ReadText(listPath, oldText)) {
        ClearOldFiles(GetFiles(oldText), newList);
        co_await engine::NextFrame();
    }

    Log::Info("---------OnUpdateResource------4");
    {
        std::string error;
        if (!AtomicFile::Write(listPath, request->GetData(), &error)) {
            // Without the stored list the pass cannot end in a consistent state; let the
            // player retry (the disk may be full).
            Log::Error("can't write " + listPath + ": " + error);
            request->Release();
            co_await RetryDialog(error);
            co_return;
        }
    }
    request->Release();
    Log::Info("---------OnUpdateResource------5");

    // What to download: url -> local path, in list order.
    struct Download {
        std::string url, local;
        ExpectedFile expect;  // what the entry promises; the download is installed only if it matches
    };
    std::vector<Download> todo;
    std::unordered_set<std::string> todoUrls;
    SetDescribeChecking(0, 0);
    co_await engine::WaitForSeconds(1);

    step = Step::eCalLoadSize;
    for (const FileListEntry& entry : newList.Entries()) {
        const std::string local = entry.LocalPath(dataPath);
        CreateParent(local);
        const std::string md5 = entry.Md5();
        bool bNeed = !fs::exists(local);
        if (!bNeed) {
            std::string digest, hashError;
            if (!TryMd5File(local, digest, hashError)) {
                // The file cannot be checked; the player may retry once the cause is gone.
                Log::Error(hashError);
                co_await RetryDialog(hashError);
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
        SetDescribeChecking(todo.size(), newList.Count());
    }

    Log::Info("---------OnUpdateResource------10");
    step = Step::eUpdate;
    for (const auto& [url, local, expect] : todo) {
        Log::Info("update: " + url);
        BeginDownload(url, local, expect);
        justChangeNetWork = false;
        bool bGaveUp = false;
        co_await WatchDownload(local, bGaveUp);
        if (bGaveUp) co_return;
    }

    co_await engine::WaitForEndOfFrame();
    {
        std::string digest, hashError;
        if (!TryMd5File(listPath, digest, hashError)) {
            Log::Error(hashError);
            co_await RetryDialog(hashError);
            co_return;
        }
        std::string error;
        if (!AtomicFile::Write(dataPath + MD5_TXT, digest, &error)) Log::Error("can't write " + dataPath + MD5_TXT + ": " + error);
    }
    co_await engine::NextFrame();

    step = Step::eFinish;
    LoadingUI::Relay(GetProgress(), static_cast<float>(engine::Time::GetTime() + 3));
    Log::Info("---------OnUpdateResource------20");
    curLoadSpeed = 0;
}

engine::Routine UpdateWorker::FindFileServer(bool& bReachable) {
    bReachable = false;
#ifdef KESTREL_HAS_CONFIG_UPDATE
    if (ConfigUpdate::Inst().IsEnable()) {
        co_await ConfigUpdate::Inst().FindOneGoodWay();
        AppConst::WebUrl = ConfigUpdate::Inst().GetOkWebUrl();
        if (facade) {
            facade->UpdateUrlPath();
            baseUrl = facade->UrlPath();
        }
        Log::Info("--WebUrl " + AppConst::WebUrl);
        bReachable = !AppConst::WebUrl.empty();
        co_return;
    }
#endif
    for (int i = 0; i < 3; ++i) {
        const std::string pingUrl = AppConst::WebUrl + PING_TXT;
        Log::Info("----OnUpdateResource---url " + pingUrl);
        NetPing probe;
        co_await probe.Ping(pingUrl, static_cast<float>(2 * i + 3));
        if (!probe.IsBad()) {
            bReachable = true;
            co_return;
        }
        co_await engine::WaitForSeconds(AppConst::PingWaitTime);
    }
}

engine::Routine UpdateWorker::ProbeInternetAndAsk() {
    NetPing probe;
    const std::string& site = DeploymentSettings::Get().internetProbeUrl;
    co_await probe.Ping(site, INTERNET_PROBE_LIMIT);
    if (probe.IsBad()) {
        // The address is a deployment setting: not written to the log.
        Log::Error("the public internet probe site cannot be reached");
        if (AppConst::ExternalPingUrl) {
            co_await probe.Ping(*AppConst::ExternalPingUrl, INTERNET_PROBE_LIMIT);
            if (probe.IsBad()) Log::Info("can't connect " + *AppConst::ExternalPingUrl);
        }
    }
    co_await RetryDialog(Tip(probe.IsBad() ? TIP_NO_INTERNET : TIP_NO_SERVER));
}

// --- Watching a download and retrying ---------------------------------------------------------

engine::Routine UpdateWorker::WatchDownload(std::string file, bool& bGaveUp) {
    bGaveUp = false;
    while (!IsDownOK(file)) {
        autoNetTryCnt = 3;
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
                    co_await NetRetry();
                    bGaveUp = true;
                    co_return;
                }
                continue;
            }
            co_await engine::WaitForEndOfFrame();
            break;
        }
    }
}

engine::Routine UpdateWorker::NetRetry() {
    if (justChangeNetWork) {
        --autoNetTryCnt;
        if (autoNetTryCnt >= 0 && Util::NetAvailable()) {
            needRetry = true;
            co_return;
        }
    }
    co_await RetryDialog("");
}

engine::Routine UpdateWorker::RetryDialog(std::string tip) {
    needRetry = false;
    if (loadingUI && loadingUI->mBadNetTip) {
        loadingUI->ShowNetTip([self = engine::Ref<UpdateWorker>(this)] {
            if (self) self->needRetry = true;
        }, tip);
    } else {
        // Nothing can end this wait but a retry from the network-problem panel.
        Log::Error("UpdateWorker: no network-problem panel on the loading screen to retry with: " + tip);
    }
    while (!needRetry) co_await engine::NextFrame();
    co_await engine::NextFrame();
}

// --- Notifications ----------------------------------------------------------------------------

void UpdateWorker::OnThreadCompleted(const NotiData& data) {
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

bool UpdateWorker::IsDownOK(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_downLock);
    return m_downloaded.count(file) > 0;
}

void UpdateWorker::BeginDownload(const std::string& url, const std::string& file) { BeginDownload(url, file, ExpectedFile{}); }

void UpdateWorker::BeginDownload(const std::string& url, const std::string& file, const ExpectedFile& expect) {
    if (!threadManager) return;
    threadManager->AddEvent(ThreadEvent(NotiConst::UPDATE_DOWNLOAD, {url, file, expect.md5, expect.SizeText()}), Receiver());
}

// --- Lists ------------------------------------------------------------------------------------

FileList UpdateWorker::GetFiles(std::string_view fileContent) { return FileList::Parse(fileContent); }

void UpdateWorker::ClearOldFiles(const FileList& oldDic, const FileList& newDic) {
    for (const FileListEntry& old : oldDic.Entries()) {
        const FileListEntry* now = newDic.Find(old.Path());
        if (now && now->RawMd5() == old.RawMd5()) continue;
        const std::string local = old.LocalPath(dataPath);
        if (fs::exists(local)) RemoveFile(local);
        AtomicFile::Discard(local);  // a download of it that was cut off
    }
}

std::string UpdateWorker::FileListStamp(const std::tm& t) {
    int hour12 = t.tm_hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_min, t.tm_mday, hour12, t.tm_min,
                  t.tm_sec);
    return buf;
}

// --- Display ----------------------------------------------------------------------------------

std::string UpdateWorker::Tip(int idx) { return loadingUI ? loadingUI->GetTip(idx) : std::string(LoadingUI::NO_TIP); }

void UpdateWorker::SetDescribeChecking(size_t queued, size_t listed) {
    describeText = StringFormat::Format(Tip(TIP_CHECKING), {static_cast<int64_t>(queued), static_cast<int64_t>(listed)});
}

engine::Routine UpdateWorker::ShowProgress() {
    describeText = "";
    for (;;) {
        co_await engine::WaitForSeconds(POLL_SECONDS);
        const int64_t total = totalLen.load();
        if (total > 0) {
            std::string format = Tip(TIP_DOWNLOADING);
            if (LoadingUI::IsNoTip(format)) format = DOWNLOAD_FORMAT;
            describeText = StringFormat::Format(
                format, {Number2(ProgressWord::Megabytes(curFullLoadedSize.load() + curLoadedSize.load())),
                         Number2(ProgressWord::Megabytes(total)), Number2(curLoadSpeed.load())});
        } else {
            start_percent = std::min(start_percent + 0.0005f, 0.5f);
        }
        if (step == Step::eFinish) {
            describeText = "";
            co_return;
        }
    }
}

}  // namespace kestrel
