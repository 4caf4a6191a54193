/*
 * Builds the launcher's objects in code and carries one choice from the screen to the boot. Awake
 * finds the boot object and switches it off, Start restores the stored suffix and wires the
 * buttons, and Go checks the text, stores it and switches the boot object on. The input field is
 * the single path for a choice: a quick button writes its suffix there and then calls Go, just as
 * the confirm button does. PlatGameNameSt must be set before the boot object is activated, because
 * the boot reads it while parsing its configuration.
 */
#include "boot/AllHallTest.h"

#include "boot/AppConst.h"
#include "boot/KeyFlieStart.h"
#include "boot/LauncherUi.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Text.h"

namespace kestrel {

// The explicit length 3 makes the NUL part of the searched set; without it the literal would end
// there. "" and "2" pass, "a/b" and "a..b" do not.
bool AllHallTest::IsSafeSuffix(const std::string& suffix) {
    return suffix.find_first_of(std::string("/\\\0", 3)) == std::string::npos && suffix.find("..") == std::string::npos;
}

AllHallTest* AllHallTest::CreateInScene(engine::SceneObject* keyLauncher) {
    // Built inactive so that every field is set before the creation step runs.
    auto root = LauncherUi::Root("AllHallTest");
    auto* launcher = root->AddComponent<AllHallTest>();
    launcher->customInput = LauncherUi::Element(*root, "Input", 0, 90, 240, 36)->AddComponent<engine::InputField>();
    auto go = LauncherUi::Element(*root, "BtnGo", 0, 45, 100, 36);
    launcher->btnGo = go->AddComponent<engine::Button>();
    engine::SceneObject::Create("Text", go.Get())->AddComponent<engine::Text>()->SetText("Go");
    launcher->chooseList = engine::SceneObject::Create("ChooseList", root.Get());
    for (int i = 0; i < CHOICES; ++i) {
        // The four buttons stand at x = -105, -35, 35 and 105, centred on 0. Their names and
        // labels are filled in by Start.
        auto choice = LauncherUi::Element(*launcher->chooseList, "Choice", -105.0f + 70.0f * i, 0, 60, 36);
        choice->AddComponent<engine::Button>();
        engine::SceneObject::Create("Text", choice.Get())->AddComponent<engine::Text>();
    }
    auto log = LauncherUi::Element(*root, "LogTest", 0, 140, 300, 40, false);
    log->AddComponent<engine::Text>()->raycastTarget = false;
    launcher->logTestTrans = log;
    launcher->keyGo = keyLauncher;
    root->SetActive(true);
    return launcher;
}

void AllHallTest::Awake() {
    // A boot object assigned beforehand is kept; the search runs only when there is none.
    if (!mAppGo) {
        engine::Log::Info("----------to find app go----------");
        mAppGo = engine::Ref<engine::SceneObject>(KeyFlieStart::FindBootObject());
    }
    if (mAppGo) {
        engine::Log::Info("----------i find app go----------");
        mAppGo->SetActive(false);
    } else {
        engine::Log::Info("----------hall find no app go----------");
    }
    if (keyGo) keyGo->SetActive(true);
    if (engine::Screen::GetWidth() < MIN_SCREEN || engine::Screen::GetHeight() < MIN_SCREEN)
        engine::Screen::SetResolution(MIN_SCREEN, MIN_SCREEN, false);
}

void AllHallTest::Start() {
    if (auto* key = engine::Engine::Current().GetScene().FindComponent<KeyFlieStart>()) key->diableCtrlAppGo();
    SetInputText(Trim(engine::Prefs::Current().GetString(SAVE_KEY, "")));
    if (chooseList) {
        for (size_t i = 0; i < chooseList->GetChildCount(); ++i) {
            engine::SceneObject* child = chooseList->GetChild(i);
            const std::string label = std::to_string(i);
            child->SetName(label);
            if (auto* text = child->GetComponentInChildren<engine::Text>(true)) text->SetText(i == 0 ? "默认" : label);
            if (auto* button = child->GetComponentInChildren<engine::Button>(true)) {
                const std::string suffix = i == 0 ? "" : label;
                button->OnClick().AddListener([this, suffix] {
                    SetInputText(suffix);
                    Go();
                });
            }
        }
    }
    if (btnGo) btnGo->OnClick().AddListener([this] { Go(); });
    if (logTestTrans) {
        // Detached from the launcher, the log display outlives the Destroy at the end of Go.
        logTestTrans->SetParent(nullptr);
        logTestTrans = engine::Ref<engine::SceneObject>();
    }
}

bool AllHallTest::Go() {
    const std::string input = InputText();
    engine::Log::Info("选择启动项:" + input);
    if (!IsSafeSuffix(input)) {
        engine::Log::Error("选择启动项 refused: a suffix with \"/\", \"\\\" or \"..\" would leave the data folder: " + input);
        return false;
    }
    // The text is stored as typed and trimmed where it is used: here for PlatGameNameSt, and in
    // Start when it is read back.
    engine::Prefs::Current().SetString(SAVE_KEY, input);
    AppConst::PlatGameNameSt = Trim(input);
    if (mAppGo) {
        engine::Log::Info("app go");
        mAppGo->SetActive(true);
    } else {
        engine::Log::Info("---------- app no go----------");
    }
    // Go can be running inside the click of a button under this very object, hence Destroy and not
    // DestroyImmediate.
    engine::Destroy(&GetSceneObject());
    return true;
}

}  // namespace kestrel
