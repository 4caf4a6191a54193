#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "support/ProcessRunner.h"

namespace kestrel::test {

// A hall whose only script is the given BaseLogic/Main.lua, published with kestrel-pack (the
// demo's publishing settings and loading screen, no game), served by kestrel-pack on a free
// loopback port, and a package (config, route list, loopback probe) below root that boots it.
// Empty error when all of that worked.
struct LoopbackHall {
    LoopbackHall(const std::filesystem::path& root, const std::string& mainLua);
    std::filesystem::path package;
    std::string error;
    std::unique_ptr<BackgroundProcess> server;
};

int FreeLoopbackPort();

}  // namespace kestrel::test
