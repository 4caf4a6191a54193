/*
 * Checks how game time, unscaled time, real time and fixed steps advance when the engine is ticked
 * by hand. Ticks feed a frame length to the engine, and the static Time getters then report the
 * result. In the fixture real time comes from a virtual source that moves with the ticks, which
 * makes exact values testable. The last test uses a bare Clock instead, where real time runs by
 * itself.
 */
#include <gtest/gtest.h>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

class ClockTest : public kestrel::test::EngineFixture {};

TEST_F(ClockTest, GameRealAndFixedTimeAcrossFrames) {
    struct CountsFixed : Behaviour {
        int steps = 0;
        void FixedUpdate() override { ++steps; }
    };
    auto* counter = SceneObject::Create("F")->AddComponent<CountsFixed>();
    Clock& clock = E().GetClock();
    EXPECT_EQ(Time::GetTargetFrameRate(), 30);
    EXPECT_EQ(Time::GetFixedDeltaTime(), 0.02);

    // The rows build on each other, so their order matters. Frame 1 fits five 0.02 s steps into
    // 0.1 s; frame 2 reaches 0.15 s, which holds seven steps (0.14 s) and leaves 0.01 s over.
    struct Step {
        double dt, timeScale;
        double time, unscaledTime, delta;
        uint64_t frame;
        int fixedSteps;  // in total
    } steps[] = {
        {0.1, 1, 0.1, 0.1, 0.1, 1, 5},
        {0.1, 0.5, 0.15, 0.2, 0.05, 2, 7},  // scaled: 0.05 s of game time, two more fixed steps
        {0.1, 0, 0.15, 0.3, 0, 3, 7},       // paused: game time and fixed steps stand still
        {0.01, 1, 0.16, 0.31, 0.01, 4, 8},  // the half step left over from frame 2 completes
    };
    for (auto& s : steps) {
        Time::SetTimeScale(s.timeScale);
        E().Tick(s.dt);
        SCOPED_TRACE(s.frame);
        EXPECT_NEAR(Time::GetTime(), s.time, 1e-9);
        EXPECT_NEAR(Time::GetUnscaledTime(), s.unscaledTime, 1e-9);
        EXPECT_NEAR(Time::GetDeltaTime(), s.delta, 1e-9);
        EXPECT_NEAR(Time::GetUnscaledDeltaTime(), s.dt, 1e-9);
        EXPECT_NEAR(Time::GetRealtimeSinceStartup(), s.unscaledTime, 1e-9);  // the virtual clock
        EXPECT_EQ(Time::GetFrameCount(), s.frame);
        EXPECT_EQ(counter->steps, s.fixedSteps);
    }
    // Moves real time without a tick: 0.31 + 5 = 5.31 s, while fixed time stays at eight steps.
    clock.AdvanceRealTime(5);
    EXPECT_NEAR(Time::GetRealtimeSinceStartup(), 5.31, 1e-9);
    EXPECT_NEAR(Time::GetFixedTime(), 8 * 0.02, 1e-9);
}

TEST_F(ClockTest, RunHelpersStepAtTheTargetFrameRate) {
    Time::SetTimeScale(1);
    E().RunSeconds(1);
    EXPECT_EQ(Time::GetFrameCount(), 30u);
    EXPECT_NEAR(Time::GetTime(), 1.0, 1e-9);
    Application::SetTargetFrameRate(60);
    // 60 frames at the new rate of 60 add one more second to the first.
    E().RunFrames(60);
    EXPECT_NEAR(Time::GetTime(), 2.0, 1e-9);
    int frames = 0;
    EXPECT_TRUE(E().RunUntil([&] { return ++frames == 5; }));
    EXPECT_FALSE(E().RunUntil([] { return false; }, 10));
}

TEST(RealClock, RealTimeFollowsTheSteadyClockWithoutAVirtualSource) {
    Clock clock;
    double t0 = clock.GetRealtimeSinceStartup();
    clock.AdvanceFrame(100);  // frames do not move real time
    EXPECT_LT(clock.GetRealtimeSinceStartup() - t0, 50);
    EXPECT_GE(clock.GetRealtimeSinceStartup(), t0);
}

}  // namespace
