/*
 * Builds an engine with a default configuration, runs three frames and finds an object by its
 * name.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/SceneObject.h"

TEST(EngineSmoke, CreatesAndTicks) {
    engine::Engine e(engine::EngineConfig{});
    auto o = engine::SceneObject::Create("GameManager");
    e.RunFrames(3);
    EXPECT_EQ(e.GetClock().GetFrameCount(), 3u);
    EXPECT_EQ(e.GetScene().Find("GameManager"), o.Get());
}
