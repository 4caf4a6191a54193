#pragma once
#include "engine/JavaBridge.h"
#include "platform/SdkInterface.h"

namespace kestrel {

// The Android implementation of the SDK bridge: every operation is a sequence of calls into the
// phone's Java side through the engine's JavaBridge. Failures never reach the caller: the
// identifier, clipboard and toast log a warning and answer "error_IMEI" or false; installing and
// sharing log a warning and raise InstallFail (20) or ShareFail (21) with the argument 0.
class AndroidSdkMb : public SdkInterface {
    KESTREL_COMPONENT(AndroidSdkMb, SdkInterface)

public:
    static constexpr const char* PACKAGE_ARCHIVE_TYPE = "application/vnd.android.package-archive";
    static constexpr const char* SHARE_PICTURE_TITLE = "tamzoShareTmpPic1";
    static constexpr double SHARE_PICTURE_LIFETIME = 35.0;  // seconds

    // The crash reporter's application id (a deployment setting); InitBugly leaves crash
    // reporting to the host.
    static const std::string& BuglyAppIDForAndroid();

    // API level, current activity and package name; a failing step is logged as an error and
    // ends the set-up.
    void Awake() override;
    void OnApplicationQuit() override { ClearTmpShareImg(); }

    // A package inside the data root only (SdkInterface::ConfineApkPath); API level 24 and
    // above install through the file provider, older ones through a file URI.
    engine::Routine InstallPack(std::string apkPath) override;
    engine::Routine ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) override;
    std::string GetIMEI() override;
    bool CopytoClipBoard(const std::string& input, bool bString) override;
    bool ShowToast(const std::string& msg) override;

    // Deletes the picture last put into the media store for sharing, if any.
    void ClearTmpShareImg();

    engine::JavaObject currentActivity;
    engine::JavaObject shareUriObject;
    int SDK_INT = 0;
};

}  // namespace kestrel
