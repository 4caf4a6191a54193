#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Routine.h"
#include "engine/SceneObject.h"

namespace kestrel {

// Launcher of operator builds: holds the boot object "GameManager" inactive, reads the key file
// that carries the update server's address into AppConst::WebUrl_key (which then becomes the
// only route), and releases the boot object 6 half-second ticks later. Without a good key it
// never releases it and shows its log panel.
//
// The key file: "gamekey.txt" in the data root, the address scrambled with the deployment's
// key-file set (keyFilePcScramble; kestrel-pack keyfile writes it). The ios build downloads
// "ios_game.key" from the deployment's keyFileIosUrl instead (keyFileIosScramble).
//
// Hidden tap sequence (buttons of the launcher's scene call onClickButton): TAP_ARM arms it,
// TAP_RESET resets it, TAP_COUNT counts. OPEN_TAPS counted taps after arming show the log panel
// and hold the boot object for about five minutes, printing the log every few seconds;
// CLOSE_TAPS more hide it and release the boot object at the next tick.
class KeyFlieStart : public engine::Behaviour {
    KESTREL_COMPONENT(KeyFlieStart, engine::Behaviour)

public:
    static constexpr const char* KEY_FILE = "gamekey.txt";
    static constexpr int TAP_RESET = 0, TAP_ARM = 1, TAP_COUNT = 2;
    static constexpr int OPEN_TAPS = 5, CLOSE_TAPS = 3;
    static constexpr int HOLD_TICKS = 600;

    // The launcher's scene: an object "KeyFlieStart" with the tap buttons "TapReset", "TapArm"
    // and "TapCount" in the lower half of the screen, and the hidden log panel "LogPanel" (a
    // text). bActive false leaves it for
    // another launcher to activate (AllHallTest::keyGo).
    static KeyFlieStart* CreateInScene(bool bActive);

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    void OnApplicationQuit() override { m_bQuitting = true; }
    unsigned WantedFrameSteps() const override { return eNone; }

    engine::Routine ParseGameKey();
    engine::Routine wait2End();
    void onClickButton(int tag);
    // Another launcher releases the boot object from now on.
    void diableCtrlAppGo() { mAppGo = engine::Ref<engine::SceneObject>(); }

    // The unscramble transforms of the key file and of the ios key.
    static std::string Encypt_pc(const std::string& data);
    static std::string Encypt_ios(const std::string& data);

    // "android", "ios" or "pc", from the platform profile.
    static std::string PlatformTag();
    // The scene object named "GameManager", active or not; null when there is none.
    static engine::SceneObject* FindBootObject();

    engine::Ref<engine::SceneObject> mAppGo;
    engine::Ref<engine::SceneObject> logGo;
    int waitTick = 6;
    int clickNum = 0;
    std::string log_;

private:
    void AppendLine(const std::string& line) { log_ += line + "\n"; }
    void ShowLog(bool bShow);
    bool m_bQuitting = false;  // no boot starts while the application ends
};

}  // namespace kestrel
