/*
 * Exercises the small scene components around the fish: bullets, the set-up of fish animators, the
 * random switching of objects and text commands for skeleton animations. The tests build little
 * object trees, step the engine frame by frame and look at transforms, active flags and animation
 * state afterwards. Objects that may be destroyed on the way are watched through Ref, which turns
 * false once its object is gone. Skeleton data lives in a factory shared by the whole program, so
 * the fixture fills it before each test and empties it after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/Animator.h"
#include "engine/ArmatureComponent.h"
#include "engine/Engine.h"
#include "engine/Random.h"
#include "engine/SceneObject.h"
#include "engine/SkeletonGraphic.h"
#include "engine/SpriteRenderer.h"
#include "engine/Time.h"
#include "scene/AimManager.h"
#include "scene/Bullet.h"
#include "scene/Collide.h"
#include "scene/RandomPlay.h"
#include "scene/SceneTestSupport.h"
#include "scene/SkeletonAnim.h"
#include "scripting/LuaTestSupport.h"

using namespace engine;
using kestrel::test::LogCapture;

namespace {

class FishHelpersTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The bullet and the effect each need an animation called \"idle\", the one the tests find
        // playing after Init.
        auto data = std::make_shared<SkeletonData>("bullet01");
        data->AddAnimation("idle", 0.5f);
        ArmatureFactory::AddSkeletonData(data);
        auto fx = std::make_shared<SkeletonData>("fx01");
        fx->AddAnimation("idle", 0.2f);
        ArmatureFactory::AddSkeletonData(fx);
    }
    void TearDown() override {
        // The registry is static and would carry its skeletons into the next test. It is emptied
        // while the engine is still up.
        ArmatureFactory::Clear();
        EngineFixture::TearDown();
    }
    // The bullet component sits on the armature's own object, which is placed before the component
    // is added.
    kestrel::Bullet* MakeBullet(Vector3 at = {}) {
        ArmatureComponent* armature = ArmatureFactory::BuildArmatureComponent("bullet01");
        armature->GetSceneObject().GetTransform().localPosition = at;
        return armature->GetSceneObject().AddComponent<kestrel::Bullet>();
    }
};

}  // namespace

TEST_F(FishHelpersTest, BulletCoversTheSameDistancePerSecondAtAnyFrameRate) {
    for (int fps : {30, 60}) {
        kestrel::Bullet* bullet = MakeBullet();
        // The raw bullet pointer dangles once the bullet has left the square, so the wait for its
        // end goes through this reference.
        Ref<SceneObject> object = &bullet->GetSceneObject();
        bullet->Init("", 0, 0.1f);
        EXPECT_EQ(bullet->GetArmature()->GetLastAnimationName(), "idle");
        EXPECT_TRUE(bullet->GetArmature()->IsPlaying());
        // One second at either rate: 30 steps of 0.1 or 60 steps of 0.05 both add up to 3, still
        // well inside the limit of 7.
        for (int f = 0; f < fps; ++f) E().Tick(1.0 / fps);
        // 0.1 per 1/30 s: 3 units in one second, whatever the frame rate.
        EXPECT_NEAR(object->GetTransform().localPosition.x, 3, 1e-3) << fps << " fps";
        EXPECT_EQ(object->GetTransform().localPosition.y, 0);
        // At 30 frames per second one frame is exactly one step of the given speed.
        if (fps == 30) {
            const float before = object->GetTransform().localPosition.x;
            E().Tick(1.0 / 30);
            EXPECT_NEAR(object->GetTransform().localPosition.x - before, 0.1f, 1e-6);
        }
        // It flies on until it leaves the ±7 square, then its armature goes with its object.
        ASSERT_TRUE(E().RunUntil([&] { return !object; }, 1000));
        EXPECT_GT(Time::GetFrameCount(), 0u);
    }
}

TEST_F(FishHelpersTest, BulletDirectionEffectAndBounds) {
    // The effect gets a random scale and may be turned over, so the seed keeps the run repeatable.
    Random::InitState(7);
    kestrel::Bullet* bullet = MakeBullet({1, 2, 0});
    const float radian = std::numbers::pi_v<float> / 6;
    bullet->GetArmature()->SetTimeScale(2);
    // A speed of 0.5 at time scale 2 gives a length of 1 per step, and 30 degrees split it into
    // about (0.866, -0.5).
    bullet->Init("fx01", radian, 0.5f);
    // Downwards on screen for a positive angle, scaled by the armature's time scale.
    EXPECT_NEAR(bullet->GetSpeed().x, std::cos(radian) * 1.0f, 1e-6);
    EXPECT_NEAR(bullet->GetSpeed().y, -std::sin(radian) * 1.0f, 1e-6);
    EXPECT_NEAR(bullet->GetSceneObject().GetTransform().localEulerAngles.z, -30, 1e-4);
    ArmatureComponent* effect = bullet->GetEffect();
    ASSERT_NE(effect, nullptr);
    Ref<SceneObject> effectObject = &effect->GetSceneObject();
    // The effect has no parent, so it would not go with the bullet's object by itself. The bullet
    // has to remove it, which the wait below checks.
    EXPECT_EQ(effectObject->GetParent(), nullptr);
    EXPECT_EQ(effect->GetTimeScale(), 2);
    EXPECT_EQ(effect->GetLastAnimationName(), "idle");
    const Transform& et = effectObject->GetTransform();
    EXPECT_EQ(et.localPosition, (Vector3{1, 2, 0}));
    // Two poses are allowed. Turned over by 180 degrees about x, the effect has a z angle of +30;
    // otherwise it has the bullet's own -30.
    EXPECT_TRUE(et.localEulerAngles.x == 180 ? std::abs(et.localEulerAngles.z - 30) < 1e-4 : std::abs(et.localEulerAngles.z + 30) < 1e-4);
    // Width and height are drawn separately, from 1 to 2 and from 1 to 1.5, so only the ranges can
    // be checked.
    EXPECT_GE(et.localScale.x, 1);
    EXPECT_LE(et.localScale.x, 2);
    EXPECT_GE(et.localScale.y, 1);
    EXPECT_LE(et.localScale.y, 1.5f);
    // Leaving the square takes the effect with it.
    ASSERT_TRUE(E().RunUntil([&] { return !effectObject; }, 1000));

    // A bullet never started stands still; it goes only if it already stands outside.
    kestrel::Bullet* idle = MakeBullet({3, 3, 0});
    // At y = -7.5 it stands beyond the limit of 7. Init is not called for either bullet, which
    // shows that the bounds check does not depend on it.
    kestrel::Bullet* outside = MakeBullet({0, -7.5f, 0});
    Ref<SceneObject> idleObject = &idle->GetSceneObject(), outsideObject = &outside->GetSceneObject();
    E().RunFrames(5);
    EXPECT_TRUE(idleObject);
    EXPECT_EQ(idleObject->GetTransform().localPosition, (Vector3{3, 3, 0}));
    EXPECT_FALSE(outsideObject);
}

TEST_F(FishHelpersTest, CollideFitsEveryFishWithItsOwnDeathClip) {
    auto sprites = kestrel::test::MakeSprites("s", 4);
    // The death clips carry the names of the fish, and that is how a fish is matched with its
    // clip. There is none for fish03, which has to keep the clip of the base controller.
    auto die01 = kestrel::test::SpriteClip("fish01", 0.4f, 10, sprites, 10);
    auto die02 = kestrel::test::SpriteClip("fish02", 0.4f, 10, sprites, 10);
    auto swim = std::make_shared<AnimationClip>("fish12_swim", 1, 10);
    auto baseDie = std::make_shared<AnimationClip>("fish12_die", 1, 10);
    auto ctl = std::make_shared<AnimatorController>("fishCtl");
    ctl->AddState("swim", swim);
    ctl->AddState("die", baseDie);

    auto scene = SceneObject::Create("FishScene");
    // The tree is built while inactive, so the components wake when children, clips and controller
    // are all in place.
    scene->SetActive(false);
    auto root = SceneObject::Create("root", scene.Get());
    auto mgr = SceneObject::Create("AnimMgr", root.Get());
    auto sample = SceneObject::Create("sample", mgr.Get());
    sample->AddComponent<SpriteRenderer>();
    auto* aim = mgr->AddComponent<kestrel::AimManager>();
    aim->SetSampleGo(sample.Get());
    aim->SetClips({die01, die02});
    auto prefab = SceneObject::Create("prefab", root.Get());
    for (const char* name : {"fish01", "fish02", "fish03"}) {
        auto fish = SceneObject::Create(name, prefab.Get());
        // A fish is expected to have a child \"swim\" with the renderer and a child \"die\". The
        // animator ends up on the first, and the second is switched off.
        SceneObject::Create("swim", fish.Get())->AddComponent<SpriteRenderer>();
        SceneObject::Create("die", fish.Get());
    }
    auto* collide = scene->AddComponent<kestrel::Collide>();
    collide->controlller = ctl;
    scene->SetActive(true);
    E().RunFrames(1);

    for (const char* name : {"fish01", "fish02", "fish03"}) {
        SceneObject* fish = prefab->FindChild(name);
        EXPECT_FALSE(fish->FindChild("die")->IsActiveSelf()) << name;
        auto* animator = fish->FindChild("swim")->GetComponent<Animator>();
        ASSERT_NE(animator, nullptr) << name;
        // The cast gives null for a plain controller, so this also proves that the fish got an
        // override of its own.
        auto over = std::dynamic_pointer_cast<AnimatorOverrideController>(animator->GetController());
        ASSERT_NE(over, nullptr);
        const auto expected = std::string(name) == "fish01" ? die01 : std::string(name) == "fish02" ? die02 : baseDie;
        EXPECT_EQ(over->GetClipOfState("die"), expected) << name;
        EXPECT_EQ(over->GetClipOfState("swim"), swim);
        // A copy of the base: changing the scene's controller does not reach the fish.
        EXPECT_NE(over->GetBase(), ctl);
    }
    // The animator plays the override: in the die state the fish shows its own frames.
    auto* animator = prefab->FindChild("fish02")->FindChild("swim")->GetComponent<Animator>();
    ASSERT_TRUE(animator->Play("die"));
    // The keys are 0.1 s apart, so 0.25 s falls between the third key at 0.2 and the fourth at
    // 0.3: sprite 2.
    E().Tick(0.25);
    EXPECT_EQ(prefab->FindChild("fish02")->FindChild("swim")->GetComponent<SpriteRenderer>()->GetSprite(), sprites[2]);
}

TEST_F(FishHelpersTest, RandomPlayCyclesThroughItsCandidates) {
    for (int n : {1, 2, 5}) {
        // A fixed seed for each count makes the order of the candidates repeatable.
        Random::InitState(uint64_t(n));
        auto holder = SceneObject::Create("Holder");
        // Candidates and interval have to be set before the component wakes; without candidates it
        // would remove itself, as the end of this test shows.
        holder->SetActive(false);
        auto* rp = holder->AddComponent<kestrel::RandomPlay>();
        for (int i = 0; i < n; ++i) rp->playObjs.emplace_back(SceneObject::Create("c" + std::to_string(i), holder.Get()).Get());
        rp->playInterval = 0.5f;
        holder->SetActive(true);
        // The candidate shown at each switch (a switch sets the next due time).
        std::vector<int> shown;
        // No real due time is negative, so the first frame counts as a switch and its candidate is
        // recorded.
        double due = -1;
        for (int f = 0; f < 90; ++f) {  // 3 s at 30 fps
            E().Tick(1.0 / 30);
            int active = -1, count = 0;
            for (int i = 0; i < n; ++i)
                if (rp->playObjs[size_t(i)]->IsActiveSelf()) {
                    active = i;
                    ++count;
                }
            ASSERT_EQ(count, 1) << "n=" << n << " frame " << f;
            // The due time is compared rather than the active candidate, because with a single
            // candidate a switch shows the same object again.
            if (rp->GetPlayNextTime() != due) {
                due = rp->GetPlayNextTime();
                shown.push_back(active);
            }
        }
        // Three seconds at 0.5 s hold about six switches. Asking for five leaves room for each one
        // waiting until the next frame.
        EXPECT_GE(shown.size(), 5u) << n;
        // With two or more candidates the same one must not come twice running. With exactly two
        // this forces strict alternation, which the next loop checks.
        for (size_t i = 1; i < shown.size() && n > 1; ++i) EXPECT_NE(shown[i], shown[i - 1]) << "n=" << n;
        for (size_t i = 2; i < shown.size() && n == 2; ++i) EXPECT_EQ(shown[i], shown[i - 2]);
        engine::DestroyImmediate(holder.Get());
    }
    // Without candidates it says so and removes itself.
    LogCapture log;
    auto lonely = SceneObject::Create("Lonely");
    lonely->AddComponent<kestrel::RandomPlay>();
    E().RunFrames(2);
    // Just the component goes; the object that carried it is still there to be asked.
    EXPECT_EQ(lonely->GetComponent<kestrel::RandomPlay>(), nullptr);
    EXPECT_TRUE(log.Contains("RandomPlay----------没有要播放的动画", LogLevel::eWarning));
}

TEST_F(FishHelpersTest, SkeletonAnimCommands) {
    auto data = std::make_shared<SkeletonData>("hero");
    data->AddAnimation("idle", 1);
    data->AddAnimation("run", 0.5f);
    auto o = SceneObject::Create("Hero");
    auto* skeleton = o->AddComponent<SkeletonGraphic>();
    skeleton->SetSkeletonData(data);
    auto* anim = o->AddComponent<kestrel::SkeletonAnim>();
    SkeletonAnimationState& state = skeleton->GetAnimationState();

    EXPECT_EQ(anim->skeleton.Get(), skeleton);  // found on its own object
    // The reference was filled in when the component was added. Cleared by hand, it makes a
    // command do nothing instead of failing.
    anim->skeleton = nullptr;
    anim->DoAnimEvent("play;0;idle;true");  // no skeleton: nothing
    EXPECT_EQ(state.GetCurrent(0), nullptr);
    anim->skeleton = skeleton;
    // In playTimes 0 means without end and 1 means once. The queued value counts the entries
    // waiting behind the current one, which stays as it is when something is added.
    struct Case { const char* command; int track; const char* current; int playTimes; size_t queued; float timeScale; };
    // The rows build on each other and must keep their order. The entry added to track 1 is still
    // queued three rows later, and the time scale of 0 from the unparsable number stays until the
    // end of the table.
    const Case cases[] = {
        {"play;0;idle", 0, nullptr, 0, 0, 1},       // still too short
        {"play;0;idle;true", 0, "idle", 0, 0, 1},   // loop: for ever
        {"play;1; run ;FALSE", 1, "run", 1, 0, 1},  // trimmed name, case-free boolean
        {"add;1;idle;TRUE;0.25", 1, "run", 1, 1, 1},
        {"add;1;idle;true", 1, "run", 1, 1, 1},     // four parts: nothing
        {"timescale;2.5", 1, "run", 1, 1, 2.5f},
        {"timescale;x", 1, "run", 1, 1, 0},         // unparsable: 0
        {"Play;0;run;true", 0, "idle", 0, 0, 0},    // commands are case-sensitive
        {"emptyanim;0;0.3", 0, "", 1, 0, 0},
        {"play;x;run;yes", 0, "run", 1, 0, 0},      // track 0, not looping
    };
    for (const Case& c : cases) {
        anim->DoAnimEvent(c.command);
        // Fetched anew after each command, since a command can replace the current entry.
        const TrackEntry* e = state.GetCurrent(c.track);
        // A row without a name expects an empty track. There is no entry to look at, so its other
        // columns are not compared.
        if (!c.current) {
            EXPECT_EQ(e, nullptr) << c.command;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.command;
        EXPECT_EQ(e->animationName, c.current) << c.command;
        EXPECT_EQ(e->playTimes, c.playTimes) << c.command;
        EXPECT_EQ(state.GetQueueLength(c.track), c.queued) << c.command;
        EXPECT_EQ(skeleton->GetTimeScale(), c.timeScale) << c.command;
    }
    // Animation events reach it by name.
    EXPECT_TRUE(anim->OnAnimationEvent({0, "DoAnimEvent", "timescale;1", 0, 0}));
    // The table left the time scale at 0, so a 1 here can only come from the event.
    EXPECT_EQ(skeleton->GetTimeScale(), 1);
    // An event for another function name is turned down with false.
    EXPECT_FALSE(anim->OnAnimationEvent({0, "Other", "timescale;3", 0, 0}));
}
