/*
 * Checks at which point of a frame QuitExcutor asks the application to quit, for a range of step
 * values. A watcher records the quit flag during its own Update, and the test reads the flag again
 * after each of the first two frames, so the readings bracket the moment of the request.
 */
#include "facades/QuitExcutor.h"

#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"

namespace {

// Reads the quit request during the updates of each frame.
class QuitWatcher : public engine::Behaviour {
    KESTREL_COMPONENT(QuitWatcher, engine::Behaviour)
public:
    void Update() override { seen.push_back(engine::Application::IsQuitRequested()); }
    std::vector<bool> seen;
};

class QuitExcutorTest : public kestrel::test::EngineFixture {};

TEST_F(QuitExcutorTest, QuitsAtThePointOfTheFrameItsStepNames) {
    struct Case {
        int step;
        // quit seen by frame 1's updates, after frame 1, by frame 2's updates, after frame 2
        bool inUpdate1, after1, inUpdate2, after2;
    } cases[] = {
        {0, true, true, true, true},
        {1, false, true, true, true},
        {2, false, false, false, true},
        {3, false, false, true, true},
        {7, false, false, false, false},
        {-1, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Without a fresh engine, the request raised for step 0 would still stand when step 1
        // expects false.
        RestartEngine();
        auto* watcher = engine::SceneObject::Create("watcher")->AddComponent<QuitWatcher>();
        auto quit = engine::SceneObject::Create("quit");
        quit->AddComponent<kestrel::QuitExcutor>()->step = c.step;
        E().RunFrames(1);
        EXPECT_EQ(watcher->seen.at(0), c.inUpdate1) << "step " << c.step;
        EXPECT_EQ(engine::Application::IsQuitRequested(), c.after1) << "step " << c.step;
        E().RunFrames(1);
        // Step 3, for example, reads false after frame 1 but true here, so its request falls
        // between those two readings.
        EXPECT_EQ(watcher->seen.at(1), c.inUpdate2) << "step " << c.step;
        EXPECT_EQ(engine::Application::IsQuitRequested(), c.after2) << "step " << c.step;
        EXPECT_EQ(quit->GetComponent<kestrel::QuitExcutor>() == nullptr, c.step == 1) << "step 1 removes itself";
        E().RunFrames(3);
        EXPECT_EQ(engine::Application::IsQuitRequested(), c.after2) << "idle steps stay idle";
    }
}

}  // namespace
