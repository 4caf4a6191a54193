#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Button.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"
#include "engine/InputField.h"

namespace kestrel {

// Launcher of test builds: holds the boot object "GameManager" inactive until a suffix of the
// platform name is chosen (AppConst::PlatGameNameSt, appended to "PlatName" at boot), then
// releases it. The quick-choice buttons under chooseList offer "" (默认) and 1, 2, ...; btnGo
// confirms the text in customInput. The last choice is stored under SAVE_KEY and offered again.
// A suffix with "/", "\", ".." or NUL is refused: it becomes part of the data path.
class AllHallTest : public engine::Behaviour {
    KESTREL_COMPONENT(AllHallTest, engine::Behaviour)

public:
    static constexpr const char* SAVE_KEY = "AllHallTest_StSuffix";
    static constexpr int MIN_SCREEN = 300;

    void Awake() override;
    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    // Stores the choice and releases the boot object; false (and nothing changes) when the
    // suffix is refused.
    bool Go();

    // The launcher's scene: an object "AllHallTest" with the input field "Input", the button
    // "BtnGo", CHOICES quick-choice buttons "ChooseList/0".."ChooseList/3" and a log display
    // "LogTest", in the upper half of the screen; keyGo (may be null) is activated at creation.
    static constexpr int CHOICES = 4;
    static AllHallTest* CreateInScene(engine::SceneObject* keyLauncher);

    // Whether a suffix may become part of the platform name (and so of a folder name).
    static bool IsSafeSuffix(const std::string& suffix);

    engine::Ref<engine::Button> btnGo;
    engine::Ref<engine::SceneObject> chooseList;
    engine::Ref<engine::InputField> customInput;  // the suffix being chosen
    engine::Ref<engine::SceneObject> logTestTrans;
    engine::Ref<engine::SceneObject> mAppGo;
    engine::Ref<engine::SceneObject> keyGo;

private:
    std::string InputText() const { return customInput ? customInput->GetText() : std::string(); }
    void SetInputText(const std::string& text) {
        if (customInput) customInput->SetTextWithoutNotify(text);
    }
};

}  // namespace kestrel
