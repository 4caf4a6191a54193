/*
 * Builds the loading screen from a layout, binds its nodes and drives the bar from a worker's
 * progress until the screen destroys itself. Show keeps the worker and starts Load, which takes a
 * layout from the bundle, else the package, else the built-in text; InstantiateUI places it and
 * StartUI finds its nodes. CoUpdate then runs once per frame, reading whichever worker mWorker
 * holds at that moment. The relay values, the opened bundle and the list of shown screens are
 * shared by the whole process, while the layout belongs to one screen and goes with it in
 * OnDestroy.
 */
#include "ui/LoadingUI.h"

#include <algorithm>
#include <filesystem>

#include "boot/AppConst.h"
#include "boot/ELang.h"
#include "boot/MiscCTool.h"
#include "boot/PrefsSetting.h"
#include "boot/StringFormat.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/AssetType.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/Prefs.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "facades/LoadWorker.h"
#include "resources/ResUtil.h"
#include "ui/DefaultLoadingLayout.h"

namespace kestrel {

namespace {

constexpr const char* LANG_KEY = PrefsSetting::lang;
constexpr const char* DEFAULT_LANG = ELang::Default;

// Screens that have been shown, newest last, for the host's display.
std::vector<engine::Ref<LoadingUI>>& ShownScreens() {
    static std::vector<engine::Ref<LoadingUI>> screens;
    return screens;
}

// Sets the active flag of every node named in a ";"-separated list under root; missing nodes
// are skipped.
void SetNodesActive(engine::SceneObject& root, const std::string& list, bool bActive) {
    // An empty list or a trailing ";" yields an empty path, which is skipped: "a; b;" gives "a",
    // "b" and "".
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string path = Trim(std::string_view(list).substr(start, end - start));
        if (!path.empty())
            if (auto* node = root.Find(path); node && node != &root) node->SetActive(bActive);
        start = end + 1;
    }
}

// Gives an empty reference when the path finds nothing or resolves to the starting node itself, so
// callers test the result instead of the path.
template <class T>
engine::Ref<T> ComponentAt(engine::SceneObject& under, std::string_view path) {
    auto* node = under.Find(path);
    if (!node || node == &under) return {};
    return engine::Ref<T>(node->GetComponent<T>());
}

}  // namespace

// keepTime is a point in game time, not a duration: Relay(0.4, 12) lets a screen shown at time 11
// start from 0.4, while one shown at 13 starts from 0.
void LoadingUI::Relay(float progress, float keepTime) {
    Relay_Progress = progress;
    Relay_Time = keepTime;
}

void LoadingUI::Show(LoadWorker* worker) {
    if (engine::Time::GetTime() > Relay_Time) Relay_Progress = 0;
    Relay_Time = 0;  // a relay serves the one screen shown next

    // The layout hangs under the object tagged "Loading", not under this component's object.
    // Without that object or a worker there is nothing to show or follow, so the component removes
    // itself.
    engine::SceneObject* tagged = engine::Engine::Current().GetScene().FindWithTag("Loading");
    if (!tagged || !worker) {
        engine::Destroy(this);
        return;
    }
    // Stored before Load starts, because a Load that finds a screen already up returns early and
    // relies on CoUpdate reading the new worker from here.
    mWorker = worker;
    StartRoutine(Load(engine::Ref<engine::SceneObject>(tagged)));
}

engine::Routine LoadingUI::Load(engine::Ref<engine::SceneObject> parent) {
    co_await engine::NextFrame();
    // A screen already up (or being built) for an earlier worker follows the new one.
    if (mUI || m_bLoading) co_return;
    // Covers the wait inside TryLoadNewUI, when mUI is still empty: a second Show in that time
    // must not build a second layout.
    m_bLoading = true;
    if (bCanLoadNew) co_await TryLoadNewUI(parent);
    // The parent is tested again because it may have been destroyed while the routine was
    // suspended.
    if (!mUI && parent) {
        auto bytes = engine::Engine::Current().GetPackage().LoadResource(BUILTIN_LAYOUT);
        if (bytes) {
            std::string error;
            auto prefab = engine::Prefab::FromJson(BUILTIN_LAYOUT, *bytes, &error);
            if (!prefab) engine::Log::Error(error);
            InstantiateUI(prefab, parent.Get());
        }
    }
    // A screen is always shown, so that every question it asks can be answered (or, headless,
    // times out): without a usable layout of the package's, the shell's own plain one.
    const bool bUsable = mUI && StartUI(*mUI);
    if (!bUsable && parent) {
        engine::Log::Warning(std::string("LoadingUI: ") +
                             (mUI ? "the loading screen's layout is not usable" : "the package has no loading-screen layout (Resources/" +
                                                                                     std::string(BUILTIN_LAYOUT) + ".json)") +
                             "; the shell's own plain layout is shown");
        // The rejected layout goes before the plain one is made under the same parent. With mUI
        // cleared, the test after InstantiateUI speaks of the plain layout only.
        if (mUI) engine::DestroyImmediate(mUI.Get());
        mUI = {};
        std::string error;
        InstantiateUI(engine::Prefab::FromJson("DefaultLoadingLayout", DefaultLoadingLayout::Json(), &error), parent.Get());
        if (!mUI || !StartUI(*mUI)) engine::Log::Error("LoadingUI: the shell's own layout cannot be shown: " + error);
    }
    m_bLoading = false;
    // Also reached when the parent vanished during loading, since then none of the layouts could
    // be instantiated.
    if (!mUI || !mSlider) {
        engine::Log::Error("----------LoadingUI---------no asset! ");
        engine::Destroy(this);
        co_return;
    }
    StartRoutine(CoUpdate());
}

// Tries the platform's layout bundle. Every failure simply leaves mUI empty, which makes Load go
// on to the package's layout.
engine::Routine LoadingUI::TryLoadNewUI(engine::Ref<engine::SceneObject> parent) {
    auto app = AppFacade::GetApp(FaceType::ePlat);
    const std::string abName = "loading" + app->PackExtName();
    const std::string filePath = app->DataPath() + "/" + abName;
    std::error_code ec;
    // The error code overload keeps a file system error from throwing; such an error counts as no
    // file. Once the bundle is open, later screens skip the reading altogether.
    if (!loadedUIAb && std::filesystem::is_regular_file(filePath, ec)) {
        auto request = engine::WebRequest::Get(app->GetRelativePath() + "/" + abName);
        request->Send();
        co_await engine::WaitFor(request);
        if (request->HasError()) {
            engine::Log::Warning("LoadingUI: cannot read " + filePath + ": " + request->GetError());
            request->Release();
            co_return;
        }
        // The data is taken out before the request is released, and the error path above releases
        // it as well.
        std::string bytes = request->GetData();
        request->Release();
        loadedUIAb = ResUtil::RedAb(bytes, abName);  // logs what is wrong with the bytes
    }
    if (loadedUIAb && parent)
        InstantiateUI(loadedUIAb->LoadAsset<engine::Prefab>(BUNDLE_LAYOUT, engine::AssetTypes::GameObject()), parent.Get());
}

// Leaves mUI untouched when there is no asset or it cannot be instantiated, so callers judge
// success by mUI.
void LoadingUI::InstantiateUI(const std::shared_ptr<engine::Prefab>& asset, engine::SceneObject* parent) {
    if (!asset) return;
    auto ui = asset->Instantiate(parent);
    if (!ui) return;
    auto& t = ui->GetTransform();
    // Whatever placement the prefab was saved with is dropped, so the layout sits exactly on its
    // parent.
    t.localScale = engine::Vector3::One();
    t.localPosition = {};
    t.localEulerAngles = {};
    mUI = ui;
    CleanNoticeUI();
    // Of the platform nodes only the one named "android" stays active; case and surrounding blanks
    // are ignored, so " Android" matches too.
    if (auto* plat = ui->Find("root/spec/plat"); plat && plat != ui.Get()) {
        for (size_t i = 0; i < plat->GetChildCount(); ++i) {
            auto* child = plat->GetChild(i);
            child->SetActive(ToLowerAscii(Trim(child->GetName())) == "android");
        }
    }
}

// Picks the node that holds the texts: the child for the saved language, then the default
// language's child, then "root" for layouts without language nodes. Null means that the layout has
// not even a "root".
engine::SceneObject* LoadingUI::GetLangRoot(engine::SceneObject& layout) {
    auto& prefs = engine::Prefs::Current();
    const std::string code = prefs.GetString(LANG_KEY, DEFAULT_LANG);
    // A code names one child of "root/Lang"; it never walks further down.
    auto langNode = [&](const std::string& c) -> engine::SceneObject* {
        if (c.empty() || c.find('/') != std::string::npos) return nullptr;
        auto* lang = layout.Find("root/Lang");
        return lang && lang != &layout ? lang->FindChild(c) : nullptr;
    };
    if (auto* root = langNode(code)) return root;
    engine::SceneObject* chosen = nullptr;
    if (code != DEFAULT_LANG) {
        engine::Log::Error("找不到设置的语言:" + code);
        // The default is written back, so the next lookup does not fail on the same unknown code.
        prefs.SetString(LANG_KEY, DEFAULT_LANG);
        chosen = langNode(DEFAULT_LANG);
    }
    if (!chosen) {
        engine::Log::Info("--------GetLangRoot----------10");
        chosen = layout.Find("root");
        if (chosen == &layout) chosen = nullptr;
    }
    return chosen;
}

// Binds the layout's nodes to the members and returns false if the slider or the text root is
// missing. Load may call it a second time with the plain layout, so members are assigned anew, not
// added to.
bool LoadingUI::StartUI(engine::SceneObject& layout) {
    mSlider = ComponentAt<engine::Slider>(layout, "root/Slider");
    if (!mSlider) {
        engine::Log::Error("----------LoadingUI---------no root/Slider in the layout " + layout.GetName());
        return false;
    }
    mSlider->SetValue(0);

    // All languages are switched off first, and the chosen root is switched on afterwards; the
    // reverse order would hide it again.
    if (auto* lang = layout.Find("root/Lang"); lang && lang != &layout)
        for (size_t i = 0; i < lang->GetChildCount(); ++i) lang->GetChild(i)->SetActive(false);

    engine::SceneObject* root = GetLangRoot(layout);
    if (!root) {
        engine::Log::Error("----------LoadingUI---------no root in the layout " + layout.GetName());
        return false;
    }
    root->SetActive(true);

    mText = ComponentAt<engine::Text>(*root, "Text");
    if (mText) mText->SetText("");
    mPercentText = ComponentAt<engine::Text>(*root, "percent");
    if (mPercentText) mPercentText->SetText("");
    mBadNetTip = root->FindChild("NoNetTip");
    if (!mBadNetTip) {
        // Every question of the update is asked on this panel: a layout without one gets the
        // shell's own, so that it can still be answered (or, headless, time out).
        engine::Log::Warning("LoadingUI: the layout " + layout.GetName() +
                             " has no network-problem panel (NoNetTip); the shell's own is used");
        std::string error;
        auto panel = engine::Prefab::FromJson("NoNetTip", DefaultLoadingLayout::NoNetTipJson(root->GetName()), &error);
        if (panel)
            mBadNetTip = panel->Instantiate(root);
    }
    if (mBadNetTip) {
        mBadNetTip->SetActive(false);
        // Hooks are replaced, never doubled.
        if (m_retryButton) m_retryButton->OnClick().RemoveListener(m_retryListener);
        if (m_quitButton) m_quitButton->OnClick().RemoveListener(m_quitListener);
        m_retryButton = ComponentAt<engine::Button>(*mBadNetTip, "btnRetry");
        m_quitButton = ComponentAt<engine::Button>(*mBadNetTip, "btnQuit");
        // The buttons may outlive the screen for a moment, so the listeners hold a reference they
        // can test instead of a bare this.
        engine::Ref<LoadingUI> self(this);
        if (m_retryButton)
            m_retryListener = m_retryButton->OnClick().AddListener([self] {
                if (self) self->Retry();
            });
        if (m_quitButton)
            m_quitListener = m_quitButton->OnClick().AddListener([self] {
                if (self) self->Quit();
            });
        mRetryText = ComponentAt<engine::Text>(*mBadNetTip, "Text");
        if (mRetryText) mRetryText->SetText("");
    }
    tips.reset();
    if (auto* tipRoot = root->FindChild("Tip")) {
        tips.emplace();
        for (size_t i = 0; i < tipRoot->GetChildCount(); ++i) {
            auto* text = tipRoot->GetChild(i)->GetComponent<engine::Text>();
            // A child without a text still takes a slot, because tips are addressed by child
            // position: dropping child 2 would turn tip 5 into tip 4.
            tips->push_back(text ? text->GetText() : std::string(NO_TIP));
        }
    }

    ApplyPackageNodes(*root, layout);

    // Tip 5 may replace the percentage format. It is tried with 45.0 first, and on failure the
    // format already set remains.
    if (const std::string t5 = GetTip(5); t5 != NO_TIP && !t5.empty()) {
        std::string sample, error;
        if (StringFormat::TryFormat(t5, {45.0}, sample, &error))
            mPercentFormat = t5;
        else  // a broken tip would show itself instead of the percentage
            engine::Log::Error("----------LoadingUI---------tip 5 is not a percent format: " + error);
    }

    // Registered only after every check has passed, so a layout that Load rejects leaves no entry
    // behind.
    ShownScreens().emplace_back(this);
    return true;
}

// Switches nodes by the package's ";" lists. The "loading_" paths start at the language root, the
// "asyncload_" paths at "root". Within each pair the second call wins, so a node in both
// "loading_hide" and "loading_show" ends up visible.
void LoadingUI::ApplyPackageNodes(engine::SceneObject& langRoot, engine::SceneObject& layout) {
    auto value = [](const char* key) { return MiscCTool::GetPackResVal(key); };
    SetNodesActive(langRoot, value("loading_hide"), false);
    SetNodesActive(langRoot, value("loading_show"), true);
    auto* root = layout.Find("root");
    if (!root || root == &layout) return;
    const bool bAsync = AppConst::bAbAsyncLoad;
    // The async pair is complementary: with async loading on, the first list is hidden and the
    // second shown; with it off, the other way round.
    SetNodesActive(*root, value("asyncload_hide"), !bAsync);
    SetNodesActive(*root, value("asyncload_show"), bAsync);
}

std::string LoadingUI::GetTip(int idx) const {
    if (!tips || idx < 0 || size_t(idx) >= tips->size()) return NO_TIP;
    return (*tips)[size_t(idx)];
}

// Keeps one callback at a time, so a second call replaces the first. Without a panel the callback
// is not stored and does not run. An empty tip falls back to tip 0.
void LoadingUI::ShowNetTip(std::function<void()> onRetry, const std::string& tip) {
    if (!mBadNetTip) return;
    mBadNetTip->SetActive(true);
    mOnRetry = std::move(onRetry);
    if (mRetryText) mRetryText->SetText(tip.empty() ? GetTip(0) : tip);
}

void LoadingUI::Retry() {
    // Taken before it runs: the callback may show the panel again with a new one.
    auto onRetry = std::exchange(mOnRetry, nullptr);
    // Hidden before the callback runs; the other way round, a panel that the callback has just
    // reopened would be closed at once.
    if (mBadNetTip) mBadNetTip->SetActive(false);
    if (onRetry) onRetry();
}

void LoadingUI::Quit() { engine::Application::Quit(); }

void LoadingUI::CleanNoticeUI() {
    if (auto* notice = engine::Engine::Current().GetScene().Find("UIRoot/LoadingLayer/Notice")) engine::Destroy(notice);
}

void LoadingUI::UpdatePercent() {
    if (!mPercentText || !mSlider) return;
    const float percent = mSlider->GetValue() * 100.0f;
    mPercentText->SetText(StringFormat::Format(mPercentFormat, {double(percent)}));
}

// Follows the worker until it has stayed finished for two waits in a row, about 0.3 seconds, then
// fills the bar and destroys the screen. The waits let a following worker take over the same
// screen.
engine::Routine LoadingUI::CoUpdate() {
    auto workerDone = [this] { return !mWorker || mWorker->step == LoadWorker::Step::eFinish; };
    for (;;) {
        bool bWorking = true;
        int idle = 0;
        bool bFinishing = false;
        while (workerDone()) {
            bWorking = false;
            // A relay set while this screen is up holds it at its present value. Leaving the inner
            // loop restarts the idle count on the next frame.
            if (engine::Time::GetTime() < Relay_Time) {
                engine::Log::Info("------Time.time < LoadingUI.Relay_Time----");
                break;
            }
            Relay_Progress = 0;
            ++idle;
            co_await engine::WaitForSeconds(0.15);
            if (idle >= 2) {
                bFinishing = true;
                break;
            }
        }
        if (bFinishing) break;
        if (!mSlider) {  // the layout was destroyed under the screen
            engine::Destroy(this);
            co_return;
        }
        if (bWorking) {
            const float p = mWorker->GetProgress();
            // The worker's progress is squeezed into what the relay left: with a relay of 0.4 and
            // a worker at 0.5 the bar stands at 0.4 + 0.5 * 0.6 = 0.7.
            mSlider->SetValue(Relay_Progress + p * (1 - Relay_Progress));
            if (mText) mText->SetText(mWorker->GetDescribe());
        }
        UpdatePercent();
        co_await engine::NextFrame();
    }
    for (;;) {
        // The bar grows by 2.0 per second, so from 0.55 it needs about 0.2 seconds to reach 0.95.
        // A slider lost on the way ends the screen without counting it as finished.
        if (!mSlider || mSlider->GetValue() >= 0.95f) {
            if (mSlider) ++s_finishedCount;
            engine::Destroy(this);
            co_return;
        }
        mSlider->SetValue(mSlider->GetValue() + 2.0f * float(engine::Time::GetDeltaTime()));
        UpdatePercent();
        co_await engine::NextFrame();
    }
}

void LoadingUI::OnDestroy() {
    engine::Log::Info("-------LoadingUI-OnDestroy------");
    // The layout lives under another object, so it would stay on display if it were not destroyed
    // here.
    if (mUI) engine::Destroy(mUI.Get());
    auto& shown = ShownScreens();
    std::erase_if(shown, [this](const engine::Ref<LoadingUI>& r) { return !r || r.Get() == this; });
}

// Dead references are erased first, so the loop can use each pointer directly. A live screen whose
// layout or slider is gone is passed over for an older one.
LoadingUI* LoadingUI::GetActiveScreen() {
    auto& shown = ShownScreens();
    std::erase_if(shown, [](const engine::Ref<LoadingUI>& r) { return !r; });
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (LoadingUI* ui = it->Get(); ui->mUI && ui->mSlider) return ui;
    return nullptr;
}

bool LoadingUI::GetActiveDisplay(DisplayState& out) {
    LoadingUI* ui = GetActiveScreen();
    if (!ui) return false;
    // The slider needs no test, as GetActiveScreen returns only screens that have one; the text
    // nodes are optional and give empty strings.
    out.bar = ui->mSlider->GetValue();
    out.percent = ui->mPercentText ? ui->mPercentText->GetText() : std::string();
    out.describe = ui->mText ? ui->mText->GetText() : std::string();
    out.bNetTipShown = ui->mBadNetTip && ui->mBadNetTip->IsActiveInHierarchy();
    out.netTip = out.bNetTipShown && ui->mRetryText ? ui->mRetryText->GetText() : std::string();
    return true;
}

}  // namespace kestrel
