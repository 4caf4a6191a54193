#pragma once
#include <string>

#include "engine/Application.h"
#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Routine.h"
#include "facades/EventValue.h"

namespace kestrel {

class SdkInterface;

// The boot component, on the start scene's object "GameManager".
//
//   creation     run modes, SDK bridge, built-in configuration "config" into AppConst, routes
//   first frame  crash reporter, DelayStart, bus handlers for LoadFile (18) and Excute (19),
//                build-target check
//   DelayStart   bundle unscrambling parameters, the configured delay, the platform facade,
//                one frame later the device identifier
//
// A package without "config" raises "缺少配置" out of the creation step and the boot stops there;
// a configuration that cannot be read is logged as an error and the component removes itself.
// Afterwards the component stays and serves LoadFile and Excute requests.
class AppStart : public engine::Behaviour {
    KESTREL_COMPONENT(AppStart, engine::Behaviour)

public:
    void Awake() override;
    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    // Reads the built-in configuration into AppConst and the settings it names.
    void ParseCfg();
    // Build-target check on AppConst::VerDesc for the running profile; raises on a mismatch.
    void CheckVer();
    // The check of one build-target description against the profile it runs under: the android
    // profile needs an Android build that is neither the editor's nor the iPhone's ("is Editor
    // ver", "no Android ver", "is Iphone ver"); every other profile needs its own build ("no
    // Iphone ver", "no Editor ver", "no Desktop ver"), so that no profile fails on its own build.
    static void CheckVer(const std::string& desc, engine::Platform platform);
    engine::Routine DelayStart();
    // Desktop window settings from "exCfg.txt" in the working directory (non-mobile hosts).
    void PaseExPcCfg();
    void OnLoadFileHandler(EventArgs& args);
    void OnExcuteHandler(EventArgs& args);
    // Launch information from the host's native side.
    void OnLaunchInfo(const std::string& launchInfo);

    engine::Ref<SdkInterface> sdk;
    int delaySec = 0;

private:
    // Set once the creation step has read a usable configuration; the first frame needs it.
    bool m_bConfigured = false;
};

}  // namespace kestrel
