#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace kestrel::test {

// A fresh engine per test on the virtual clock (real time advances only with the frames), with
// a temporary data directory and a temporary package folder that the test may fill.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Recreates the engine (for example after writing package files or changing the platform).
    void RestartEngine(engine::Platform platform = engine::Platform::eAndroid);
    // The same with these command-line arguments (the first one is the program).
    void RestartEngine(engine::Platform platform, std::vector<std::string> commandLineArgs);
    // Writes a file below the package folder ("Resources/config.json").
    void WritePackageFile(const std::string& innerPath, const std::string& content);

    engine::Engine& E() { return *m_engine; }
    std::filesystem::path m_root;     // temporary folder of this test
    std::filesystem::path m_data;     // m_root/data
    std::filesystem::path m_package;  // m_root/package
    std::unique_ptr<engine::Engine> m_engine;
};

// A temporary folder removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
};

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

// The internet probe every test package names: the discard port of loopback, where nothing
// answers, so a test that asks it never leaves the machine.
inline constexpr const char* kLoopbackProbe = "http://127.0.0.1:9/";
// Sets "internetProbeUrl" in the package's Resources/deployment.json to kLoopbackProbe, keeping
// the file's other settings (the file is created when missing). Every package a test builds
// calls it (EngineFixture's own package included); TestPackages checks that they do.
void PinLoopbackProbe(const std::filesystem::path& package);

}  // namespace kestrel::test
