/*
 * Sets up a complete local installation for a test: a hall built around the given Lua script,
 * published by kestrel-pack, served over loopback, and a client package that points at that
 * server. The port is chosen first, because the address goes into the published output as well as
 * into the package. Each stage depends on the one before it, so a failed one stores its message in
 * error and ends the construction.
 */
#include "support/LoopbackHall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/EngineFixture.h"

namespace kestrel::test {

namespace fs = std::filesystem;

// Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
// back. The socket is closed before returning, so the port is only likely, not reserved, to be
// free when the server binds it.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// After construction the caller must look at error first: when it is set, package has not been
// filled. The server process belongs to the member and is not tied to this constructor.
LoopbackHall::LoopbackHall(const fs::path& root, const std::string& mainLua) {
    const std::string source = KESTREL_SOURCE_DIR;
    const std::string pack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";
    const fs::path src = root / "hall";
    WriteFileBytes(src / "lua/BaseLogic/Main.lua", mainLua);
    fs::create_directories(src / "bundles/loading_plat");
    // The demo's publishing settings, without the demo's game beside the hall.
    auto publish = nlohmann::json::parse(ReadFileBytes(source + "/examples/demo/hall/publish.json"));
    publish.erase("games");
    WriteFileBytes(src / "publish.json", publish.dump());
    fs::copy_file(source + "/examples/demo/hall/bundles/loading_plat/LoadingUI.prefab", src / "bundles/loading_plat/LoadingUI.prefab");

    const int httpPort = FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
    auto published = RunProcess({pack, "publish", src.string(), "-o", (root / "www").string(), "--server", base, "--force"});
    if (published.exitCode != 0) {
        error = "kestrel-pack publish: " + published.output;
        return;
    }
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{pack, "serve", (root / "www").string(), "--port", std::to_string(httpPort)});
    // Waiting for the "serving" line keeps a test from connecting before the server has announced
    // itself.
    if (server->ReadLine(10).find("serving") == std::string::npos) {
        error = "kestrel-pack serve did not start";
        return;
    }

    package = root / "package";
    fs::create_directories(package / "Resources/Loading");
    fs::copy_file(source + "/examples/demo/package/Resources/Loading/LoadingUI2.json", package / "Resources/Loading/LoadingUI2.json");
    // url uses the same base as the publishing step, with its trailing slash, so the client asks
    // the server started above.
    WriteFileBytes(package / "Resources/config.json",
                   R"({"url":")" + base + R"(","ver":1,"PlatName":"hall","UpdateResExternal":1,"delay":0,"offnet":0,)"
                   R"("downloadType":1,"debug":0,"PingWaitTime":1,"need_extract_res":"0"})");
    WriteFileBytes(package / "Resources/urls.txt", base + "\n");
    PinLoopbackProbe(package);
}

}  // namespace kestrel::test
