#pragma once
#include "platform/SdkInterface.h"

namespace kestrel {

// The desktop SDK bridge (platform "desktop"): the desktop's own answers (DesktopDevice) — a
// device id derived from the machine, the clipboard file, toasts in the log and the host's
// notices. A desktop cannot install an Android package or open a share sheet: those log a
// warning and raise InstallFail (20) / ShareFail (21), as a failing phone would.
class DesktopSdkMb : public SdkInterface {
    KESTREL_COMPONENT(DesktopSdkMb, SdkInterface)

public:
    engine::Routine InstallPack(std::string apkPath) override;
    engine::Routine ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) override;
    std::string GetIMEI() override;
    bool CopytoClipBoard(const std::string& input, bool bString) override;
    bool ShowToast(const std::string& msg) override;
};

}  // namespace kestrel
