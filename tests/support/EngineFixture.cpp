/*
 * Gives each test its own folders on disk and an engine that runs from them. SetUp creates the
 * data and package folders, points the internet probe at loopback and then starts the engine;
 * TearDown goes the opposite way. RestartEngine may be called at any point in between and keeps
 * both folders, so a test can change files and start again on them. The file helpers work on raw
 * bytes and also serve code outside the fixture.
 */
#include "support/EngineFixture.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    // The process id and a random number keep test processes that run side by side out of each
    // other's folders.
    path = fs::temp_directory_path() / ("kestrel-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw on a failed removal, which would end the
    // program if it left a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PinLoopbackProbe(const fs::path& package) {
    const fs::path file = package / "Resources/deployment.json";
    nlohmann::json settings = nlohmann::json::object();
    // Existing settings are read first so that only the probe address changes. A file that is not
    // valid JSON raises here.
    if (fs::exists(file)) settings = nlohmann::json::parse(ReadFileBytes(file));
    settings["internetProbeUrl"] = kLoopbackProbe;
    WriteFileBytes(file, settings.dump());
}

void EngineFixture::SetUp() {
    std::random_device rd;
    m_root = fs::temp_directory_path() / ("kestrel-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    m_data = m_root / "data";
    m_package = m_root / "package";
    fs::create_directories(m_data);
    fs::create_directories(m_package / "Resources");
    PinLoopbackProbe(m_package);
    RestartEngine();
}

void EngineFixture::TearDown() {
    // The engine goes first, since its data and package paths lie in the folder removed next.
    m_engine.reset();
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void EngineFixture::RestartEngine(engine::Platform platform) { RestartEngine(platform, {}); }

void EngineFixture::RestartEngine(engine::Platform platform, std::vector<std::string> commandLineArgs) {
    // The old engine is destroyed before the new one is built. Assigning alone would construct the
    // new one while the old still existed.
    m_engine.reset();
    engine::EngineConfig cfg;
    cfg.platform = platform;
    cfg.persistentDataPath = m_data.string();
    cfg.packagePath = m_package.string();
    cfg.bVirtualRealTime = true;
    cfg.commandLineArgs = std::move(commandLineArgs);
    m_engine = std::make_unique<engine::Engine>(cfg);
}

void EngineFixture::WritePackageFile(const std::string& innerPath, const std::string& content) {
    WriteFileBytes(m_package / innerPath, content);
}

}  // namespace kestrel::test
