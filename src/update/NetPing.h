#pragma once
#include <memory>
#include <string>

#include "engine/Routine.h"

namespace engine {
class WebRequest;
}

namespace kestrel {

// A one-shot HTTP reachability probe: did a response begin to arrive, without an error, within
// the time limit, and how long did that take. Create a fresh instance for every attempt and
// keep it alive while its routine runs.
//
//     NetPing probe;
//     co_await probe.Ping(url, 3.0f);
//     if (probe.IsBad()) ...
class NetPing {
public:
    float time = 0;        // seconds from the request's start to the judgement; 0 unless reachable
    bool bOutTime = false;  // the limit passed before a response arrived
    bool bError = false;    // the request ended with an error text
    std::string errorTip;   // that text

    bool IsBad() const { return bOutTime || bError; }

    // The probe: reachable as soon as the request is done or 1 % of its body has arrived; the
    // limit is checked on the real-time clock at every frame after the first.
    engine::Routine Ping(std::string url, float timeOut);

    // Is the internet itself reachable? Asked when no update server answers, to tell "no
    // internet" from "server down". With the deployment's "internetProbeUrl" set, that address
    // is probed as Ping does; without one (the default) nothing is sent anywhere and the
    // device's network state answers: no usable interface means no internet. IsBad() then
    // reads "the internet is unreachable".
    engine::Routine ProbeInternet(float timeOut);

    // Four dot-separated parts that each parse as a 32-bit signed integer (no range check).
    static bool IsIp(const std::string& addr);
    // The host itself when it is an address, otherwise its first address from a (blocking)
    // DNS lookup; "" for an empty host or a failed lookup (logged).
    static std::string GetIp(const std::string& host);
};

}  // namespace kestrel
