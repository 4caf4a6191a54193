#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Routine.h"

namespace kestrel {

// The native SDK bridge: device identifier, clipboard, toasts, package installation and picture
// sharing. This base class is the behaviour on platforms without an implementation; the
// platform subclasses (AndroidSdkMb) override it.
class SdkInterface : public engine::Behaviour {
    KESTREL_COMPONENT(SdkInterface, engine::Behaviour)

public:
    // The last created bridge.
    static inline SdkInterface* Inst = nullptr;

    void Awake() override { Inst = this; }
    void OnDestroy() override {
        if (Inst == this) Inst = nullptr;
    }
    unsigned WantedFrameSteps() const override { return eNone; }

    const std::string& PackageName() const { return packageName; }

    virtual void InitBugly() {}
    // Routines that end after one frame here.
    virtual engine::Routine InstallPack(std::string apkPath);
    virtual engine::Routine ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2);
    virtual std::string GetIMEI() { return ""; }
    virtual bool CopytoClipBoard(const std::string& input, bool bString) { return false; }
    virtual bool ShowToast(const std::string& msg) { return false; }
    virtual bool CallComFunc(const std::string& funcName, std::string& res, const std::string& arg) { return false; }

protected:
    std::string packageName;
};

}  // namespace kestrel
