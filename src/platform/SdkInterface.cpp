#include "platform/SdkInterface.h"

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

}  // namespace kestrel
