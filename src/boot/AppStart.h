#pragma once
#include <string>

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
    // Build-target check on AppConst::VerDesc; raises on a mismatch.
    void CheckVer();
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
