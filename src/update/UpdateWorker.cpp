/*
 * Updates an application's files behind the loading screen and keeps asking the player to retry
 * when something fails. StartWork repeats Init and UpdatePass for as long as a pass ends with
 * needRetry set. Two routines run beside it: NetWatcher notes changes of the network type in
 * justChangeNetWork, which NetRetry reads after a stall, and ShowProgress turns the byte counters
 * into text until step becomes eFinish. A pass finds a server, stores the list, plans the
 * downloads, runs them and writes the digest, in that order.
 */
#include "update/UpdateWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/StringFormat.h"
#include "boot/TextUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "scripting/Util.h"
#include "ui/LoadingUI.h"
#include "update/AtomicFile.h"
#include "update/NetPing.h"
#include "update/ProgressWord.h"

#if __has_include("boot/ConfigUpdate.h")
#include "boot/ConfigUpdate.h"
// Defined only when the header is present, so the code also builds without ConfigUpdate;
// FindFileServer then has just the ping loop.
#define KESTREL_HAS_CONFIG_UPDATE 1
#endif

namespace kestrel {

namespace fs = std::filesystem;
using engine::Log;

namespace {

const char* BoolText(bool b) { return b ? "True" : "False"; }

// Two decimals, rounded: 12.346 becomes "12.35".
std::string Number2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

// --- Component and entry ---------------------------------------------------------------------

void UpdateWorker::Awake() {
    // Taken before the watcher starts, so that its first comparison does not mistake the initial
    // state for a change.
    m_reachability = engine::Reachability::GetInternetReachability();
    StartRoutine(NetWatcher());
}

// Has no exit of its own and runs beside all passes. It only ever raises justChangeNetWork; Init
// and the download loop lower it.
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
    // Started once, outside the retry loop: a failed pass never reaches eFinish, so the same
    // routine goes on serving the next pass.
    StartRoutine(ShowProgress());
    if (!threadManager) Log::Error("UpdateWorker: no ThreadManager to download with");

    do {
        Init();
        needRetry = false;
        co_await UpdatePass();
        // Done after every pass, so a download left from a stalled one is detached before Init
        // resets the state for the next.
        Detach();
    } while (needRetry);

    co_await engine::NextFrame();
    engine::Destroy(this);
}

void UpdateWorker::Init() {
    step = Step::eNone;
    ResetPass();
    justChangeNetWork = false;
}

// The update fills only the first half of the bar, starting from wherever start_percent had crept
// to. With start_percent at 0.1 and half the bytes done the result is 0.1 + 0.4 * 0.5 = 0.3;
// anything beyond 0.5 is cut off.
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
    // With autoCheckNet the pass waits here, looking once a second, until there is a network;
    // without it the state is read just once below.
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
    std::vector<std::string> keys;
    if (std::string problem; ListSignatureCheck::Required() && !ListSignatureCheck::TrustedKeys(keys, &problem)) {
        // Every list would be refused, every route with it: the player is told the package is
        // broken, not that the network is.
        const std::string text = ListSignatureCheck::DamagedText(problem);
        Log::Error("UpdateWorker: " + text);
        // RetryDialog returns only once needRetry is true, so returning after it makes StartWork
        // begin a new pass. The other failures below rely on the same thing.
        co_await RetryDialog(text);
        co_return;
    }
    step = Step::eUpdateFirstFile;
    if (threadManager) threadManager->Clear();
    bool bReachable = false;
    co_await FindFileServer(bReachable);
    Log::Info("---------OnUpdateResource------2");

    if (!bReachable) {
        if (AppConst::bEnableOffnet) {
            Log::Info("---------OnUpdateResource------进入离线, 不下载新资源");
            // needRetry is still false here, so the loop in StartWork ends and the application
            // continues with what is installed.
            co_return;
        }
        co_await ProbeInternetAndAsk();
        co_return;
    }

    // The file list.
    Log::Info("---------OnUpdateResource------3");
    std::shared_ptr<engine::WebRequest> request;
    std::string listUrl, error;
    co_await FetchList(request, listUrl, error);
    if (!error.empty()) {
        co_await RetryDialog(error);
        co_return;
    }
    FileList newList;
    co_await StoreList(request, newList, error);
    if (!error.empty()) {
        // Without the stored list the pass cannot end in a consistent state; let the player
        // retry (the disk may be full).
        co_await RetryDialog(error);
        co_return;
    }
    Log::Info("---------OnUpdateResource------5");

    // What to download, in list order.
    std::vector<Download> todo;
    // Shows zero counts during the pause; PlanDownloads then refreshes them through its callback.
    SetDescribeChecking(0, 0);
    co_await engine::WaitForSeconds(1);

    step = Step::eCalLoadSize;
    co_await PlanDownloads(newList, todo, [this](size_t queued, size_t listed) { SetDescribeChecking(queued, listed); }, error);
    if (!error.empty()) {
        // A file cannot be checked; the player may retry once the cause is gone.
        co_await RetryDialog(error);
        co_return;
    }

    Log::Info("---------OnUpdateResource------10");
    step = Step::eUpdate;
    // One file at a time, or (the fast update) the whole list at once.
    const size_t batch = IsFastPass() ? std::max<size_t>(1, todo.size()) : 1;
    for (size_t at = 0; at < todo.size(); at += batch) {
        bool bStalled = false;
        if (IsFastPass()) {
            justChangeNetWork = false;
            autoNetTryCnt = 3;
            co_await DownloadAll(todo, bStalled);
        } else {
            const auto& [url, local, expect] = todo[at];
            Log::Info("update: " + url);
            BeginDownload(url, local, expect);
            // Cleared as the download starts, so that only a network change during this download
            // can count as the reason for its stall.
            justChangeNetWork = false;
            autoNetTryCnt = 3;
            co_await WatchDownload(local, bStalled);
        }
        if (bStalled) {
            co_await NetRetry();
            // The rest of the list is abandoned: NetRetry has set needRetry, and the next pass
            // plans again from the start.
            co_return;
        }
    }

    co_await engine::WaitForEndOfFrame();
    // Written only after the whole list went through without a stall, since any stall returns
    // above.
    if (!WriteListDigest(error)) {
        co_await RetryDialog(error);
        co_return;
    }
    co_await engine::NextFrame();

    // Lets ShowProgress clear its text and end at its next poll.
    step = Step::eFinish;
    LoadingUI::Relay(GetProgress(), static_cast<float>(engine::Time::GetTime() + 3));
    Log::Info("---------OnUpdateResource------20");
    curLoadSpeed = 0;
}

// With ConfigUpdate enabled, its choice of address is final and no ping is made here; an empty
// address means that no server was found. Otherwise the current address is pinged up to three
// times.
engine::Routine UpdateWorker::FindFileServer(bool& bReachable) {
    bReachable = false;
#ifdef KESTREL_HAS_CONFIG_UPDATE
    if (ConfigUpdate::Inst().IsEnable()) {
        co_await ConfigUpdate::Inst().FindOneGoodWay();
        AppConst::WebUrl = ConfigUpdate::Inst().GetOkWebUrl();
        if (facade) {
            facade->UpdateUrlPath();
            // StartWork copied the address before this choice was made, so it has to be read again
            // or baseUrl would keep the earlier one.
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
        // The patience grows with each try: 3, 5, then 7 seconds.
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
    co_await probe.ProbeInternet(INTERNET_PROBE_LIMIT);
    if (probe.IsBad()) {
        // A probe address is a deployment setting: not written to the log.
        Log::Error(DeploymentSettings::Get().internetProbeUrl.empty()
                       ? "the device has no usable network"
                       : "the internet probe address cannot be reached");
        if (AppConst::ExternalPingUrl) {
            // Reuses the same probe, so when this second address is configured its result decides
            // which tip the player sees.
            co_await probe.Ping(*AppConst::ExternalPingUrl, INTERNET_PROBE_LIMIT);
            if (probe.IsBad()) Log::Info("can't connect " + *AppConst::ExternalPingUrl);
        }
    }
    co_await RetryDialog(Tip(probe.IsBad() ? TIP_NO_INTERNET : TIP_NO_SERVER));
}

// --- Watching a download and retrying ---------------------------------------------------------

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

// Waits without a time limit and ends only when needRetry becomes true. The tip is taken by value
// because the routine outlives the expression it was called with.
engine::Routine UpdateWorker::RetryDialog(std::string tip) {
    needRetry = false;
    // The loading screen builds itself over its first frames: a dialog asked for before that
    // (a damaged installation is known at once) waits for its panel.
    for (int i = 0; i < PANEL_WAIT_FRAMES && loadingUI && !loadingUI->mBadNetTip; ++i) co_await engine::NextFrame();
    if (loadingUI && loadingUI->mBadNetTip) {
        // The panel may keep this callback longer than the worker lives; the Ref turns a late
        // press into nothing instead of a write to a destroyed object.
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
            // A loading screen without this tip, or no loading screen at all, falls back to the
            // built-in format.
            if (LoadingUI::IsNoTip(format)) format = DOWNLOAD_FORMAT;
            describeText = StringFormat::Format(
                format, {Number2(ProgressWord::Megabytes(curFullLoadedSize.load() + curLoadedSize.load())),
                         Number2(ProgressWord::Megabytes(total)), Number2(curLoadSpeed.load())});
        } else {
            // While no total is known the bar creeps by 0.0005 a poll, so 200 polls give 0.1. Once
            // a total arrives the creeping stops and GetProgress goes on from that value, so the
            // bar does not jump back.
            start_percent = std::min(start_percent + 0.0005f, 0.5f);
        }
        // Checked after the text is built, so the final round clears what it has just written.
        if (step == Step::eFinish) {
            describeText = "";
            co_return;
        }
    }
}

}  // namespace kestrel
