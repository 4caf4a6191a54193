/*
 * Answers a query from the process-wide override when one is set, and otherwise reads the
 * machine's interfaces afresh and classifies them. No reading is cached, so each such query
 * reflects the interfaces at that moment.
 */
#include "engine/NetworkReachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <map>

namespace engine {

namespace {
// -1: no override; otherwise the enum value.
std::atomic<int> g_override{-1};

bool IsCellularName(const std::string& name) {
    for (const char* prefix : {"wwan", "rmnet", "ccmni", "ppp", "pdp"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}
}  // namespace

void Reachability::SetOverride(std::optional<NetworkReachability> value) {
    g_override = value ? static_cast<int>(*value) : -1;
}

NetworkReachability Reachability::Classify(const std::vector<Interface>& interfaces) {
    bool bCellular = false;
    for (const auto& i : interfaces) {
        if (!i.bUp || i.bLoopback || !i.bHasAddress) continue;
        // The first usable interface without a cellular name settles the answer: rmnet0 followed
        // by wlan0 still gives the local area network. A cellular one is only remembered, since a
        // later entry may outrank it.
        if (!IsCellularName(i.name)) return NetworkReachability::eReachableViaLocalAreaNetwork;
        bCellular = true;
    }
    return bCellular ? NetworkReachability::eReachableViaCarrierDataNetwork : NetworkReachability::eNotReachable;
}

std::vector<Reachability::Interface> Reachability::ReadInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::map<std::string, Interface> byName;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        // getifaddrs reports an entry per address, so an interface with both IPv4 and IPv6 comes
        // up more than once. The map merges them by name, and a later entry can set a flag but not
        // clear it.
        Interface& i = byName[a->ifa_name];
        i.name = a->ifa_name;
        i.bUp = i.bUp || ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING));
        i.bLoopback = i.bLoopback || (a->ifa_flags & IFF_LOOPBACK);
        if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) i.bHasAddress = true;
    }
    freeifaddrs(list);
    std::vector<Interface> out;
    for (auto& [name, i] : byName) out.push_back(i);
    return out;
}

NetworkReachability Reachability::GetInternetReachability() {
    int o = g_override.load();
    if (o >= 0) return static_cast<NetworkReachability>(o);
    return Classify(ReadInterfaces());
}

}  // namespace engine
