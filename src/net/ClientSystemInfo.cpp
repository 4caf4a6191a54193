/*
 * Copies both byte maps out of the deployment settings for sharing.
 */
#include "net/ClientSystemInfo.h"

#include "boot/DeploymentSettings.h"

namespace kestrel::net {

std::shared_ptr<const ByteMaps> ClientSystemInfo::Maps() {
    // Initialization of a local static runs once, even when threads race here.
    static const std::shared_ptr<const ByteMaps> maps = [] {
        auto m = std::make_shared<ByteMaps>();
        const auto& settings = DeploymentSettings::Get();
        m->send = settings.sendByteMap;
        m->recv = settings.recvByteMap;
        return m;
    }();
    return maps;
}

}  // namespace kestrel::net
