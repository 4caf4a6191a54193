#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/Button.h"
#include "engine/Behaviour.h"
#include "engine/Prefab.h"
#include "engine/Ref.h"
#include "engine/Routine.h"
#include "engine/SceneObject.h"
#include "engine/Slider.h"
#include "engine/Text.h"
#include "engine/UiEvent.h"

namespace kestrel {

class LoadWorker;

// The loading screen: a progress bar with a percentage, a description line, tips taken from the
// layout and a network-problem panel with retry and quit. It sits on its worker's object, follows
// the worker every frame, fills the bar when the worker has finished and removes itself. A short
// relay lets the next screen continue from where the previous one stopped.
class LoadingUI : public engine::Behaviour {
    KESTREL_COMPONENT(LoadingUI, engine::Behaviour)
public:
    static constexpr const char* NO_TIP = "no tip";
    static constexpr const char* BUILTIN_LAYOUT = "Loading/LoadingUI2";
    static constexpr const char* DEFAULT_PERCENT_FORMAT = "{0:N2}%";

    // Process-wide relay and switches.
    static inline float Relay_Progress = 0;
    static inline float Relay_Time = 0;  // game time until which the relay holds
    static inline bool bCanLoadNew = true;

    // The loading-screen bundle of the platform, opened once per process.
    static inline std::shared_ptr<engine::AssetBundle> loadedUIAb;
    static constexpr const char* BUNDLE_LAYOUT = "LoadingUI";

    static void Relay(float progress, float keepTime);
    static bool IsNoTip(const std::string* tip) { return !tip || tip->empty() || *tip == NO_TIP; }
    static bool IsNoTip(const std::string& tip) { return IsNoTip(&tip); }

    void Show(LoadWorker* worker);
    std::string GetTip(int idx) const;
    void ShowNetTip(std::function<void()> onRetry, const std::string& tip);
    void Retry();
    void Quit();
    void CleanNoticeUI();

    // What the screen shows now, for a host that draws it (the headless host's terminal line).
    struct DisplayState {
        float bar = 0;
        std::string percent;
        std::string describe;
        bool bNetTipShown = false;
        std::string netTip;
    };
    // The most recently shown screen that has its layout; null / false when none is up.
    static LoadingUI* GetActiveScreen();
    static bool GetActiveDisplay(DisplayState& out);
    // How many screens have removed themselves after their worker finished (the end of a
    // loading, not an interruption), in this process.
    static int FinishedCount() { return s_finishedCount; }

    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    // State, readable by tests and the workers.
    engine::Ref<LoadWorker> mWorker;
    engine::Ref<engine::SceneObject> mUI;
    engine::Ref<engine::Slider> mSlider;
    engine::Ref<engine::Text> mText;
    engine::Ref<engine::Text> mPercentText;
    engine::Ref<engine::SceneObject> mBadNetTip;
    std::function<void()> mOnRetry;
    engine::Ref<engine::Text> mRetryText;
    std::string mPercentFormat = DEFAULT_PERCENT_FORMAT;
    std::optional<std::vector<std::string>> tips;
    static inline int s_finishedCount = 0;

private:
    engine::Routine Load(engine::Ref<engine::SceneObject> parent);
    engine::Routine TryLoadNewUI(engine::Ref<engine::SceneObject> parent);
    void InstantiateUI(const std::shared_ptr<engine::Prefab>& asset, engine::SceneObject* parent);
    bool StartUI(engine::SceneObject& layout);
    engine::SceneObject* GetLangRoot(engine::SceneObject& layout);
    void ApplyPackageNodes(engine::SceneObject& langRoot, engine::SceneObject& layout);
    void UpdatePercent();
    engine::Routine CoUpdate();

    bool m_bLoading = false;
    int m_retryListener = 0, m_quitListener = 0;
    engine::Ref<engine::Button> m_retryButton, m_quitButton;
};

}  // namespace kestrel
