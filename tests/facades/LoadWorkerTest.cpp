/*
 * Checks the base LoadWorker together with the LoadingUI screen it puts on its own scene object.
 * The fixture supplies the layout file and a parent tagged "Loading". The tests then step frames
 * by hand to see when the start routines end, which worker a shared screen follows and when the
 * screen goes away.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "facades/LoadWorker.h"
#include "support/EngineFixture.h"
#include "ui/LoadingUI.h"

using namespace kestrel;
using engine::SceneObject;

namespace {

class LoadWorkerTest : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WritePackageFile("Resources/Loading/LoadingUI2.json",
                         test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) +
                                             "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
        RestartEngine();
        // These are static members, so values left by an earlier test in the same process would
        // carry over into this one.
        LoadingUI::Relay_Progress = LoadingUI::Relay_Time = 0;
        LoadingUI::loadedUIAb.reset();
        auto parent = SceneObject::Create("UIRoot");
        parent->SetTag("Loading");
    }
};

}  // namespace

TEST_F(LoadWorkerTest, BaseFormsOfStartWork) {
    auto o = SceneObject::Create("AppGameManager");
    auto* w = o->AddComponent<LoadWorker>();
    EXPECT_EQ(w->GetProgress(), 1.0f);
    w->describeText = "d";
    EXPECT_EQ(w->GetDescribe(), "d");

    // The facade form only waits a frame; no screen.
    auto run = w->StartRoutine(w->StartWork("/data/", static_cast<AppFacade*>(nullptr), nullptr));
    EXPECT_TRUE(run.IsRunning());
    E().RunFrames(1);
    EXPECT_FALSE(run.IsRunning());
    EXPECT_FALSE(o->GetComponent<LoadingUI>());

    // The base-address form shows the screen first.
    run = w->StartRoutine(w->StartWork("/data/", std::string("http://x/"), nullptr));
    // True before a frame has run: StartRoutine carries the routine to its first wait, and the
    // screen is shown in that part.
    EXPECT_TRUE(o->GetComponent<LoadingUI>());
    EXPECT_EQ(w->loadingUI.Get(), o->GetComponent<LoadingUI>());
    E().RunFrames(1);
    EXPECT_FALSE(run.IsRunning());
}

TEST_F(LoadWorkerTest, WorkersOnOneObjectShareTheScreenThatFollowsTheLastShown) {
    auto o = SceneObject::Create("AppGameManager");
    auto* a = o->AddComponent<LoadWorker>();
    auto* b = o->AddComponent<LoadWorker>();
    a->ShowUI();
    E().RunFrames(2);
    b->ShowUI();
    E().RunFrames(2);
    EXPECT_EQ(o->GetComponents<LoadingUI>().size(), 1u);
    // The second ShowUI finds the screen already on the object and reuses it; what changes is
    // mWorker.
    EXPECT_EQ(a->loadingUI, b->loadingUI);
    EXPECT_EQ(a->loadingUI->mWorker.Get(), b);
}

TEST_F(LoadWorkerTest, AWorkerThatNeverFinishesKeepsItsScreenUntilRemoved) {
    auto o = SceneObject::Create("AppGameManager");
    auto* w = o->AddComponent<LoadWorker>();
    w->ShowUI();
    E().RunSeconds(5);
    ASSERT_TRUE(o->GetComponent<LoadingUI>());
    EXPECT_EQ(o->GetComponent<LoadingUI>()->mSlider->GetValue(), 1.0f);  // the base reports 1
    // The object itself stays, so the screen has to go because its worker is gone.
    engine::Destroy(w);
    E().RunSeconds(1);
    EXPECT_FALSE(o->GetComponent<LoadingUI>());
}
