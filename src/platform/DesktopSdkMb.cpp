/*
 * Gives the desktop's answers to the SDK bridge's calls. Device id, clipboard and toasts go to
 * DesktopDevice, while installing and sharing are turned down with a log line and a failure event.
 * Those two routines contain no wait, so they need no further frame once running.
 */
#include "platform/DesktopSdkMb.h"

#include <exception>

#include "engine/Log.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"
#include "platform/DesktopDevice.h"

namespace kestrel {

engine::Routine DesktopSdkMb::InstallPack(std::string apkPath) {
    try {
        const std::string path = ConfineApkPath(apkPath);
        engine::Log::Warning("Error:InstallPack: the desktop host cannot install Android packages (" + path + ")");
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("Error:") + e.what());
    }
    // Sent for a confined path and for a refused one alike, so a script waiting on the install
    // gets its answer either way.
    EventManager::Inst().Send(EEvent::InstallFail, EventArgs{0});
    co_return;
}

engine::Routine DesktopSdkMb::ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) {
    (void)shareTip1;
    (void)shareTip2;
    engine::Log::Warning("ShareImg: the desktop host has no share sheet (" + filePath + ")");
    EventManager::Inst().Send(EEvent::ShareFail, EventArgs{0});
    co_return;
}

std::string DesktopSdkMb::GetIMEI() { return DesktopDevice::DeviceId(); }

bool DesktopSdkMb::CopytoClipBoard(const std::string& input, bool bString) {
    (void)bString;
    // A clipboard that cannot be written becomes a logged warning and false; the exception does
    // not reach the caller.
    try {
        DesktopDevice::SetClipboard(input);
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("CopytoClipBoard: ") + e.what());
        return false;
    }
}

bool DesktopSdkMb::ShowToast(const std::string& msg) {
    DesktopDevice::Toast(msg);
    return true;
}

}  // namespace kestrel
