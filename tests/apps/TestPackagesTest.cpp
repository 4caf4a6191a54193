// Every package a test builds names a loopback internet probe, so that no test can ever ask a
// host off the machine, whatever the shell's built-in default is. A test source that writes a
// package's built-in configuration must also pin the probe: through PinLoopbackProbe, a literal
// "internetProbeUrl" setting, the engine fixture's WritePackageFile (its package is pinned when
// the fixture sets up) or the demo stage's write_package (which pins it to its loopback base
// address).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/EngineFixture.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KESTREL_SOURCE_DIR;

bool IsLoopbackUrl(const std::string& url) {
    static const std::regex loopback(R"(^https?://(127\.[0-9.]+|localhost|\[::1\])(:[0-9]+)?(/.*)?$)");
    return std::regex_match(url, loopback);
}

TEST(TestPackages, EveryPackageATestBuildsPinsALoopbackProbe) {
    const std::regex writesConfig(R"(Resources/config\.json|"Resources",\s*"config\.json")");
    const std::regex pinsLiteral(R"(internetProbeUrl[\\"' ]*:[\s\\"']*(https?://[^\\"' ]+))");
    std::vector<std::string> unpinned, offMachine;
    size_t builders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "tests")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".py")) continue;
        if (entry.path().filename() == "TestPackagesTest.cpp") continue;
        const std::string text = ReadFileBytes(entry.path());
        if (!std::regex_search(text, writesConfig)) continue;
        ++builders;
        const std::string rel = fs::relative(entry.path(), kSource).string();
        // Every literal probe address a test writes is a loopback one.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pinsLiteral); it != std::sregex_iterator(); ++it)
            if (!IsLoopbackUrl((*it)[1].str())) offMachine.push_back(rel + ": " + (*it)[1].str());
        const bool pinned = text.find("PinLoopbackProbe(") != std::string::npos ||
                            text.find("internetProbeUrl") != std::string::npos ||
                            text.find("write_package(") != std::string::npos ||
                            text.find("WritePackageFile(") != std::string::npos;
        if (!pinned) unpinned.push_back(rel);
    }
    EXPECT_GT(builders, 5u) << "the scan found no test that builds a package: is the source folder right?";
    for (const auto& f : unpinned) ADD_FAILURE() << f << " builds a package without pinning its internet probe to loopback";
    for (const auto& f : offMachine) ADD_FAILURE() << f << " pins the internet probe off the machine";

    // The shared pins themselves: the fixture's, and the demo's (its stage and its package).
    EXPECT_TRUE(IsLoopbackUrl(kLoopbackProbe));
    EXPECT_NE(ReadFileBytes(kSource / "tests/support/EngineFixture.cpp").find("PinLoopbackProbe(m_package)"), std::string::npos);
    const auto demo = nlohmann::json::parse(ReadFileBytes(kSource / "examples/demo/package/Resources/deployment.json"));
    ASSERT_TRUE(demo.contains("internetProbeUrl"));
    EXPECT_TRUE(IsLoopbackUrl(demo["internetProbeUrl"].get<std::string>()));
    EXPECT_NE(ReadFileBytes(kSource / "examples/demo/stage.py").find(R"(settings["internetProbeUrl"] = base)"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test
