#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Routine.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

// The native SDK bridge: device identifier, clipboard, toasts, package installation and picture
// sharing. This base class is the behaviour on platforms without an implementation; the
// platform subclasses (AndroidSdkMb, IOSSdkMb, DesktopSdkMb) override it.
class SdkInterface : public engine::Behaviour {
    KESTREL_COMPONENT(SdkInterface, engine::Behaviour)

public:
    // The last created bridge.
    static inline SdkInterface* Inst = nullptr;

    // Attaches the bridge of the running platform to the boot object: AndroidSdkMb on android
    // (over the desktop stand-ins of the Java side when the host has none), IOSSdkMb on ios,
    // DesktopSdkMb on desktop, this base class in the editor or when that fails.
    static SdkInterface* AttachPlatformSdk(engine::SceneObject& bootObject);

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

    // The package file a script asks to install, if it lies inside the data root (after "..",
    // "." and symbolic links are resolved; a relative path is taken from the data root);
    // otherwise ShellError. Installing what lies elsewhere would let a script install any file.
    static std::string ConfineApkPath(const std::string& apkPath);

protected:
    std::string packageName;
};

// The iOS bridge: the base behaviour.
class IOSSdkMb : public SdkInterface {
    KESTREL_COMPONENT(IOSSdkMb, SdkInterface)
};

}  // namespace kestrel
