/*
 * Probes a URL with one web request, or falls back on the device's network state, and leaves the
 * verdict in the object's fields for the caller to read once the routine has ended. ProbeInternet
 * hands over to Ping when the deployment names an address and otherwise fills the same fields
 * itself. Apart from that, GetIp turns a host into address text, and IsIp lets an address skip the
 * lookup.
 */
#include "update/NetPing.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"

namespace kestrel {

namespace {
bool ParsesAsInt32(std::string_view s) {
    // from_chars accepts no leading plus, so one is dropped first. "12a" then fails because
    // parsing stops before the end, and "2147483648" because it is out of range.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}
}  // namespace

engine::Routine NetPing::ProbeInternet(float timeOut) {
    const std::string& site = DeploymentSettings::Get().internetProbeUrl;
    if (!site.empty()) {
        co_await Ping(site, timeOut);
        co_return;
    }
    bOutTime = false;
    time = 0;
    errorTip.clear();
    bError = engine::Reachability::GetInternetReachability() == engine::NetworkReachability::eNotReachable;
    if (bError) errorTip = "the device has no usable network";
}

engine::Routine NetPing::Ping(std::string url, float timeOut) {
    bOutTime = false;
    bError = false;
    time = 0;
    errorTip.clear();
    engine::WebRequestScope request(engine::WebRequest::Get(std::move(url)));
    request->Send();
    const double st = engine::Time::GetRealtimeSinceStartup();
    while (!request->IsDone() && request->GetDownloadProgress() < 0.01f) {
        co_await engine::NextFrame();
        if (engine::Time::GetRealtimeSinceStartup() - st > timeOut) {
            // Ending here leaves time at 0 and bError false, so bOutTime alone marks the result.
            bOutTime = true;
            co_return;
        }
    }
    if (request->GetError().empty()) {
        time = static_cast<float>(engine::Time::GetRealtimeSinceStartup() - st);
    } else {
        bError = true;
        errorTip = request->GetError();
    }
}

bool NetPing::IsIp(const std::string& addr) {
    std::string_view rest(addr);
    for (int part = 0; part < 4; ++part) {
        size_t dot = rest.find('.');
        // "1.2.3" fails at its third part, which no dot follows, and "1.2.3.4.5" at its fourth,
        // which one does.
        if ((dot == std::string_view::npos) != (part == 3)) return false;
        if (!ParsesAsInt32(rest.substr(0, dot))) return false;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return true;
}

std::string NetPing::GetIp(const std::string& host) {
    if (host.empty()) return "";
    if (IsIp(host)) return host;
    addrinfo hints{};
    // Fixing the socket type keeps the lookup from listing an address once per type. The family
    // stays open, so the first result may be IPv4 or IPv6.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        engine::Log::Error("GetIp " + host + ": " + gai_strerror(rc));
        return "";
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = result->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr);
    inet_ntop(result->ai_family, addr, text, sizeof text);
    // addr points into this list, so it is freed only after the text has been made.
    freeaddrinfo(result);
    return text;
}

}  // namespace kestrel
