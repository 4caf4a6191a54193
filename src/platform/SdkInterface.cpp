/*
 * Chooses the SDK bridge component for the running platform and supplies the base bridge's
 * routines, which just let one frame pass. It also holds the path check for packages a script
 * wants installed: the data root and the requested path are both resolved first, then compared
 * part by part.
 */
#include "platform/SdkInterface.h"

#include <algorithm>
#include <filesystem>

#include "boot/ShellError.h"
#include "engine/Application.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "platform/AndroidSdkMb.h"
#include "platform/DesktopJava.h"
#include "platform/DesktopSdkMb.h"

namespace kestrel {

engine::Routine SdkInterface::InstallPack(std::string apkPath) {
    (void)apkPath;
    co_await engine::NextFrame();
}

engine::Routine SdkInterface::ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) {
    (void)filePath;
    (void)shareTip1;
    (void)shareTip2;
    co_await engine::NextFrame();
}

SdkInterface* SdkInterface::AttachPlatformSdk(engine::SceneObject& bootObject) {
    SdkInterface* sdk = nullptr;
    switch (engine::Application::GetPlatform()) {
        case engine::Platform::eAndroid:
            // The Java side has to exist before the Android bridge is created on top of it.
            DesktopJava::EnsureInstalled();
            sdk = bootObject.AddComponent<AndroidSdkMb>();
            break;
        case engine::Platform::eIOS: sdk = bootObject.AddComponent<IOSSdkMb>(); break;
        case engine::Platform::eDesktop: sdk = bootObject.AddComponent<DesktopSdkMb>(); break;
        case engine::Platform::eEditor: break;
    }
    // Reached with null in the editor, or when adding the platform's component gave nothing, so
    // the boot object still gets a bridge.
    if (!sdk) sdk = bootObject.AddComponent<SdkInterface>();
    return sdk;
}

std::string SdkInterface::ConfineApkPath(const std::string& apkPath) {
    namespace fs = std::filesystem;
    // An embedded NUL is refused because C file calls would stop reading the path there and see a
    // different file from the one checked.
    if (apkPath.empty() || apkPath.find('\0') != std::string::npos) throw ShellError("InstallPack: no package path");
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::path(AppFacade::GetDataRootPath()), ec);
    if (ec || root.empty()) throw ShellError("InstallPack: the data folder cannot be resolved");
    if (root.filename().empty()) root = root.parent_path();  // "…/data/" -> "…/data"
    fs::path p(apkPath);
    if (p.is_relative()) p = root / p;
    // The weak form resolves the part that exists and tidies the rest, so a missing file is not an
    // error here.
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) throw ShellError("InstallPack: " + apkPath + " cannot be resolved: " + ec.message());
    if (resolved.filename().empty()) resolved = resolved.parent_path();
    // Inside: every part of the root matches, and something is left below it.
    auto [r, f] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    // Whole parts are compared, not characters: with root /a/data, /a/data/x.apk passes,
    // /a/data2/x.apk differs at "data2", and /a/data itself fails because nothing is left below
    // the root.
    const bool bInside = r == root.end() && f != resolved.end();
    if (!bInside) throw ShellError("InstallPack: " + apkPath + " is outside the data folder " + root.string() + "; not installed");
    return resolved.string();
}

}  // namespace kestrel
