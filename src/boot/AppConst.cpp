/*
 * Answers the two questions of AppConst that depend on the platform the engine runs under, and
 * restores its mutable fields.
 */
#include "boot/AppConst.h"

#include "boot/ShellError.h"
#include "engine/Application.h"

namespace kestrel {

std::string AppConst::VerDesc() {
    switch (engine::Application::GetPlatform()) {
        case engine::Platform::eAndroid: return "Android;";
        case engine::Platform::eIOS: return "Iphone;";
        case engine::Platform::eEditor: return "Editor;Android;";
        case engine::Platform::eDesktop: return "Desktop;";
    }
    // Reached only if the platform is none of the listed values; it then counts as Android.
    return "Android;";
}

std::string AppConst::FrameworkRoot() {
    if (!engine::Application::IsEditor())
        throw ShellError("-----------FrameworkRoot---------- only use in editor");
    return engine::Application::GetDataPath() + "/" + FrameDir;
}

// These values repeat the initialisers in the header. Change both together, or a reset will differ
// from a fresh process.
void AppConst::ResetToDefaults() {
    Version = 32;
    CfgVersion = "";
    ForceLog = false;
    LOADLOCALRES = false;
    UpdateMode = false;
    LuaBundleMode = false;
    UpdateGameResAtExt = true;
    bDefaultGameLoad = false;
    bEnableOffnet = false;
    bAbAsyncLoad = false;
    WebUrl = "127.0.0.1";
    WebUrl_key.reset();
    ExternalPingUrl.reset();
    LuaCPath.reset();
    PingWaitTime = 2.0f;
    extLuaSec = false;
    UserId = "";
    SocketPort = 0;
    SocketAddress = "";
    PlatGameName = "MyPlat";
    PlatGameNameSt.reset();
    MinNetSpeed = 3;
    LoadType = 1;
}

}  // namespace kestrel
