#pragma once
#include <optional>
#include <string>
#include <vector>

namespace engine {

enum class NetworkReachability { eNotReachable, eReachableViaCarrierDataNetwork, eReachableViaLocalAreaNetwork };

// The device's internet reachability as the operating system reports it. On the desktop host:
// a non-loopback interface that is up and has an address means a local area network; when only
// cellular-style interfaces (wwan*, rmnet*, ccmni*, ppp*) are up, mobile data; otherwise none.
// Safe to call from any thread.
class Reachability {
public:
    struct Interface {
        std::string name;
        bool bUp = false;
        bool bLoopback = false;
        bool bHasAddress = false;
    };

    static NetworkReachability GetInternetReachability();
    // Tests and hosts that know better: a fixed answer; nullopt returns to the OS reading.
    static void SetOverride(std::optional<NetworkReachability> value);
    // The rule above, applied to a list of interfaces.
    static NetworkReachability Classify(const std::vector<Interface>& interfaces);
    // The interfaces of this machine (empty when they cannot be read).
    static std::vector<Interface> ReadInterfaces();
};

}  // namespace engine
