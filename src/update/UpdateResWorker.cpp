/*
 * Runs one game's update as a background routine and reports it through UpdateRes events.
 * UpdateRes starts Work, which prepares the folder, waits for Pass, sends the end event and
 * destroys the worker a frame later. Pass checks the signing keys, pings the server, fetches and
 * stores the list, downloads what is needed and writes the list digest last. Meanwhile Update
 * reports the byte counters on a timer, until m_bCancelled or m_bEnded silences it.
 */
#include "update/UpdateResWorker.h"

#include <filesystem>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/ManagerName.h"
#include "update/NetPing.h"

namespace kestrel {

using engine::Log;

void UpdateResWorker::Awake() {
    // Always the hall's download service, whatever facade is in front.
    if (auto plat = AppFacade::PeekApp(FaceType::ePlat)) threadManager = plat->GetManager<ThreadManager>(ManagerName::Thread);
    ResetPass();
}

void UpdateResWorker::Update() {
    if (m_bCancelled || m_bEnded) return;
    tick += engine::Time::GetDeltaTime();
    // The timer restarts from zero instead of keeping the excess, so the interval is rounded up to
    // a whole frame: at 0.016 s a frame, 18 frames make 0.288 and the 19th, at 0.304, sends.
    if (tick > PROGRESS_SECONDS) {
        tick = 0;
        SendProgress();
    }
}

void UpdateResWorker::OnDestroy() { Detach(); }

void UpdateResWorker::Send(EventArgs args) {
    // Cancel sets this flag first, so nothing sent through here can follow it.
    if (m_bCancelled) return;
    EventManager::Inst().Send(EEvent::UpdateRes, args);
}

void UpdateResWorker::SendProgress() {
    Send({gameName, static_cast<int>(progress), static_cast<float>(curFullLoadedSize.load() + curLoadedSize.load()),
          static_cast<float>(totalLen.load())});
}

float UpdateResWorker::GetProgress() {
    const int64_t total = totalLen.load();
    // Divides as double, because a float cannot hold large byte counts exactly. Until the total is
    // known the result is 0.
    return total > 0 ? static_cast<float>(static_cast<double>(curFullLoadedSize.load() + curLoadedSize.load()) / total) : 0.0f;
}

void UpdateResWorker::UpdateRes(const std::string& name) {
    Send({name, static_cast<int>(begin), 1});
    // Must be set before Work starts, which derives the folder and the address from it.
    gameName = name;
    StartRoutine(Work());
}

void UpdateResWorker::Cancel() {
    m_bCancelled = true;
    StopAllRoutines();
    Detach();
    engine::Destroy(this);
}

engine::Routine UpdateResWorker::Work() {
    dataPath = AppFacade::GetDataPathByGameName(gameName);
    baseUrl = AppFacade::GetUrlByGameName(gameName);
    listRole = std::string(ListClaims::GAME);
    std::error_code ec;
    std::filesystem::create_directories(dataPath, ec);
    co_await Pass();
    // Reached however Pass ended, a stall included, so no download stays attached to a worker
    // about to go.
    Detach();
    Send({gameName, static_cast<int>(end), 1});
    m_bEnded = true;  // the end event is the last one
    co_await engine::NextFrame();
    engine::Destroy(this);
}

// Each way out sends its own result event first; the end event is left to Work. An error from any
// of the list steps falls through the nested ifs to the badFile event at the bottom.
engine::Routine UpdateResWorker::Pass() {
    Send({gameName, static_cast<int>(begin), 2});
    if (!threadManager) Log::Error("UpdateRes: the hall has no ThreadManager to download " + gameName + " with");
    // Only this update's own earlier work is cancelled: a download the hall's scripts started
    // on the same service goes on (and keeps its reports).
    Detach();
    std::vector<std::string> keys;
    if (std::string problem; ListSignatureCheck::Required() && !ListSignatureCheck::TrustedKeys(keys, &problem)) {
        // Every list would be refused: the package is broken, not the network.
        Log::Error("UpdateRes " + gameName + ": " + ListSignatureCheck::DamagedText(problem));
        Send({gameName, static_cast<int>(badFile), 1});
        co_return;
    }

    bool bReachable = false;
    // Two tries with growing patience: 4 * 0 + 3 = 3 seconds, then 4 * 1 + 3 = 7.
    for (int i = 0; i < 2 && !bReachable; ++i) {
        const std::string pingUrl = AppConst::WebUrl + PING_TXT;
        Log::Info("----OnUpdateResource---url " + pingUrl);
        NetPing probe;
        co_await probe.Ping(pingUrl, static_cast<float>(4 * i + 3));
        bReachable = !probe.IsBad();
    }
    if (!bReachable) {
        NetPing probe;
        co_await probe.ProbeInternet(INTERNET_PROBE_LIMIT);
        // The last value tells the causes apart: 1 when the internet probe failed too, 2 when only
        // the update server is silent.
        Send({gameName, static_cast<int>(badNet), probe.IsBad() ? 1 : 2});
        co_return;
    }

    std::shared_ptr<engine::WebRequest> request;
    std::string listUrl, error;
    co_await FetchList(request, listUrl, error);
    if (error.empty()) {
        FileList newList;
        co_await StoreList(request, newList, error);
        if (error.empty()) {
            std::vector<Download> todo;
            co_await engine::WaitForSeconds(1);
            co_await PlanDownloads(newList, todo, nullptr, error);
            if (error.empty()) {
                if (IsFastPass()) {
                    // The hall's own downloads run beside these, each with its own reports.
                    bool bStalled = false;
                    co_await DownloadAll(todo, bStalled);
                    if (bStalled) {
                        Send({gameName, static_cast<int>(badNet), 1});
                        co_return;
                    }
                    // Everything was handled at once, so emptying the list skips both the wait for
                    // the hall's download and the one-by-one loop below.
                    todo.clear();
                }
                if (threadManager && threadManager->HasReceiver() && !todo.empty()) {
                    Log::Info("UpdateRes: waiting for the hall's download in progress to end");
                    while (threadManager->HasReceiver()) co_await engine::NextFrame();
                }
                for (const auto& [url, local, expect] : todo) {
                    Log::Info("BeginDownload:" + url);
                    BeginDownload(url, local, expect);
                    bool bStalled = false;
                    co_await WatchDownload(local, bStalled);
                    if (bStalled) {
                        Send({gameName, static_cast<int>(badNet), 1});
                        co_return;
                    }
                }
                co_await engine::WaitForEndOfFrame();
                // Comes after all downloads: a stalled pass has already returned, so the digest is
                // not written for an incomplete set of files.
                if (WriteListDigest(error)) {
                    co_await engine::NextFrame();
                    curLoadSpeed = 0;
                    Send({gameName, static_cast<int>(finish), gameName});
                    // Without this return the badFile event below would follow the finish event.
                    co_return;
                }
            }
        }
    }
    // The list could not be loaded or stored, or a listed file could not be read.
    Send({gameName, static_cast<int>(badFile), 1});
}

}  // namespace kestrel
