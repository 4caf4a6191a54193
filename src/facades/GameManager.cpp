/*
 * Drives one facade from creation to running scripts. Init starts the CheckExtractResource
 * routine, which extracts and updates files over several frames and ends in OnResourceInited;
 * OnLoad then initialises resources, and its success callback leads to OnInitialize, which runs
 * the main script. The flags bInitedOk and hasLoad make loading wait for the files and happen
 * once. A failure to load resources or start the main script is fatal for the hall, while a game's
 * failure leaves the shell running.
 */
#include "facades/GameManager.h"

#include "boot/AppConst.h"
#include "boot/BootFailure.h"
#include "boot/MiscCTool.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/ScriptErrors.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/ManagerName.h"
#include "facades/SwitchWorker.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaManager.h"
#include "update/ExtractWorker.h"
#include "update/UpdateWorker.h"

namespace kestrel {

namespace {
constexpr const char* kExtractedKey = "_app_has_extracted_res";

// A script error's message without its traceback.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

std::string GameManager::FacadeName() {
    auto f = GetFacade();
    return f ? f->GameName() : std::string();
}

void GameManager::Init() {
    GetSceneObject().DontDestroyOnLoad();
    // Sent before the routine starts, so listeners get stage 1 ahead of the stage 7 that
    // OnInitialize sends.
    EventManager::Inst().Send(EEvent::StartGame, EventArgs{FacadeName(), 1});
    StartRoutine(CheckExtractResource());
    engine::Screen::SetSleepTimeout(-1);  // never dim or sleep
    engine::Application::SetTargetFrameRate(AppConst::GameFrameRate);
}

engine::Routine GameManager::CheckExtractResource() {
    if (!AppConst::UpdateMode) {
        OnResourceInited();
        co_return;
    }
    // Both conditions must hold: the package asks for extraction, and no earlier run has recorded
    // it as finished. An absent key reads as "0", so a fresh install extracts.
    if (MiscCTool::GetPackResVal("need_extract_res") == "1" &&
        engine::Prefs::Current().GetString(kExtractedKey, "0") != "1") {
        ShowSwitchUI();
        // Held through a Ref because the worker may be destroyed while this routine is suspended
        // in Extract; hence the repeated tests after the wait.
        engine::Ref<ExtractWorker> worker(GetSceneObject().AddComponent<ExtractWorker>());
        if (worker) co_await worker->Extract();
        // Recorded only once every listed file is in place: a run cut short or a file that
        // could not be read is completed at the next start.
        if (worker && worker->IsComplete())
            engine::Prefs::Current().SetString(kExtractedKey, "1");
        else
            engine::Log::Error("first-run extraction incomplete (" + std::to_string(worker ? worker->FailedCount() : 0) +
                               " files not copied); it is tried again at the next start");
        EventManager::Inst().Send(EEvent::SwitchProgress, EventArgs{1, 0.99});
        EventManager::Inst().Send(EEvent::SwitchProgress, EventArgs{3, 0});
        if (worker) engine::Destroy(worker.Get());
    }
    auto facade = GetFacade();
    // With UpdateGameResAtExt set, a game skips both the wait for canUpdate and the update step;
    // the hall goes through them whenever UpdateMode is on.
    if (facade && facade->InstType() != FaceType::ePlat && AppConst::UpdateGameResAtExt) {
        OnResourceInited();
        co_return;
    }
    co_await engine::NextFrame();
    while (!canUpdate) co_await engine::NextFrame();
    co_await OnUpdateResource();
    OnResourceInited();
}

engine::Routine GameManager::OnUpdateResource() {
    // The shared pointer lives in the routine's frame, so the raw facade pointer given to
    // StartWork stays valid until the wait ends. Without a facade the update is skipped and the
    // caller still goes on to OnResourceInited.
    auto facade = GetFacade();
    if (!facade) co_return;
    std::string dataPath = facade->DataPath();
    engine::SceneObject& root = GetSceneObject();
    auto* worker = root.GetComponent<UpdateWorker>();
    if (!worker) worker = root.AddComponent<UpdateWorker>();
    if (!worker) co_return;
    co_await worker->StartWork(dataPath, facade.get(), GetThreadManager());
}

void GameManager::OnResourceInited() {
    auto facade = GetFacade();
    if (facade && facade->InstType() == FaceType::eGame && AppConst::bDefaultGameLoad) ShowSwitchUI();
    // Must be set before OnLoad, which returns at once while it is false.
    bInitedOk = true;
    OnLoad();
}

void GameManager::ShowSwitchUI() {
    engine::SceneObject& root = GetSceneObject();
    if (!root.GetComponent<SwitchWorker>()) root.AddComponent<SwitchWorker>();
}

void GameManager::OnLoad() {
    // A call made while canLoad is false leaves hasLoad unset, so a later call can still start the
    // load. Unlike canUpdate, canLoad is not polled here: whoever sets it to true has to call
    // OnLoad again.
    if (hasLoad || !canLoad || !bInitedOk) return;
    hasLoad = true;
    ResourceManager* res = GetResManager();
    if (!res) {
        engine::Log::Error("GameManager: the facade has no ResourceManager");
        return;
    }
    // The callbacks may run after this component is destroyed; the Ref then tests false and they
    // do nothing.
    engine::Ref<GameManager> self(this);
    res->Initialize(
        AppConst::AssetDir,
        [self] {
            if (!self) return;
            engine::Log::Info("Initialize OK!!!");
            self->OnInitialize();
        },
        [self](const std::string& why) {
            // The hall cannot load anything: the boot has failed. A game's failure leaves the hall.
            if (!self) return;
            auto facade = self->GetFacade();
            if (facade && facade->InstType() == FaceType::ePlat) BootFailure::Fatal("the hall's resources cannot be loaded: " + why);
        });
}

void GameManager::OnInitialize() {
    EventManager::Inst().Send(EEvent::StartGame, EventArgs{FacadeName(), 7});
    LuaManager* lua = GetLuaManager();
    if (!lua) return;
    // A failing main script ends the start here (no frame driver); the shell keeps running.
    try {
        lua->InitStart();
    } catch (const std::exception& e) {
        // A script's own error counts among the run's script errors.
        const bool bScript = dynamic_cast<const engine::ScriptFault*>(&e) != nullptr;
        // Catching by reference keeps the exception's real type, which lets the cast tell a script
        // fault from a failure in the shell's own code.
        if (bScript)
            engine::ScriptErrors::Report("LuaManager.InitStart", e.what());
        else
            engine::Log::Error(std::string("LuaManager.InitStart: ") + e.what());
        // Without the hall's main script nothing runs: the boot has failed. A game that cannot
        // start leaves the hall running.
        auto facade = GetFacade();
        if (facade && facade->InstType() == FaceType::ePlat) {
            // MainRaised separates a main script that ran and failed from one that never started;
            // only the first has a script message worth showing, cut to its first line.
            if (lua->MainRaised())
                BootFailure::Fatal(std::string("the hall's Main raised an error: ") + FirstLine(e.what()));
            else
                BootFailure::Fatal("the hall has no script to run (its main script could not be started)");
        }
    }
}

void GameManager::OnDestroy() {
    // Goes through the facade directly because GetLuaManager throws ShellError when there is no
    // facade; here a missing facade or manager just means there is nothing to close.
    if (auto facade = GetFacade())
        if (auto* lua = facade->GetManager<LuaManager>(ManagerName::Lua)) lua->Close();
    engine::Log::Info("~GameManager was destroyed");
}

}  // namespace kestrel
