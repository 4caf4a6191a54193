// The demo deployment's layouts are prefabs the engine accepts, so a broken layout shows up
// here with the engine's own message instead of as a blank screen in an end-to-end run.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/Prefab.h"
#include "support/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

class DemoContent : public kestrel::test::EngineFixture {};

TEST_F(DemoContent, EveryLayoutIsAValidPrefab) {
    const fs::path demo = fs::path(KESTREL_SOURCE_DIR) / "examples" / "demo";
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(demo)) {
        if (entry.path().extension() != ".prefab") continue;
        const std::string bytes = kestrel::test::ReadFileBytes(entry.path());
        std::string error;
        auto prefab = engine::Prefab::FromJson(entry.path().stem().string(), bytes, &error);
        ASSERT_TRUE(prefab) << entry.path() << ": " << error;
        auto tree = prefab->Instantiate(nullptr);
        EXPECT_TRUE(tree) << entry.path();
        ++count;
    }
    EXPECT_GE(count, 2);  // the loading layout and the demo panel at least
}

}  // namespace
