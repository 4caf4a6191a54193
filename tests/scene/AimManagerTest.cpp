#include <gtest/gtest.h>

#include <cmath>

#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"
#include "scene/AimManager.h"
#include "scene/SceneTestSupport.h"
#include "scripting/LuaTestSupport.h"

using namespace engine;
using kestrel::AimManager;
using kestrel::test::LogCapture;
using kestrel::test::MakeSprites;
using kestrel::test::SpriteClip;

namespace {

class AimManagerTest : public kestrel::test::EngineFixture {
protected:
    // A manager with the given clips, sampled on its child "Sample"; not yet awake.
    AimManager* Manager(std::vector<std::shared_ptr<AnimationClip>> clips, int cap = 4) {
        m_root = SceneObject::Create("Shoal");
        m_root->SetActive(false);
        auto sample = SceneObject::Create("Sample", m_root.Get());
        sample->AddComponent<SpriteRenderer>();
        auto* m = m_root->AddComponent<AimManager>();
        m->SetSpriteCap(cap);
        m->SetSampleGo(sample.Get());
        m->SetClips(std::move(clips));
        m_root->SetActive(true);  // wakes: bakes
        return m;
    }
    SpriteRenderer* Fish(const std::string& name) {
        auto o = SceneObject::Create(name, m_root.Get());
        return o->AddComponent<SpriteRenderer>();
    }
    Ref<SceneObject> m_root;
};

}  // namespace

TEST_F(AimManagerTest, BakesOneSpritePerFrameSampledAtTheMiddleOfEachFrame) {
    // Keys at (j + 0.25) / fps and (j + 0.75) / fps: the middle of frame j shows key 2j, its
    // start would show 2j − 1 and its end 2j + 1.
    auto s12 = MakeSprites("a", 24);
    auto s10 = MakeSprites("b", 20);
    LogCapture log;
    auto* m = Manager({SpriteClip("swim", 1, 12, s12, 24, 0.25f / 12), SpriteClip("die", 0.98f, 10, s10, 20, 0.25f / 10),
                       std::make_shared<AnimationClip>("empty", 1, 30), SpriteClip("swim", 0.5f, 10, s10, 20)});
    ASSERT_EQ(m->GetClipCount(), 4u);
    struct Case { size_t clip; size_t frames; const std::vector<std::shared_ptr<Sprite>>* sprites; };
    for (const Case& c : {Case{0, 12, &s12}, Case{1, 10, &s10}, Case{2, 0, nullptr}, Case{3, 5, &s10}}) {
        const auto& baked = m->GetBakedFrames(c.clip);
        ASSERT_EQ(baked.size(), c.frames) << "clip " << c.clip;
        for (size_t j = 0; j < baked.size() && c.clip < 2; ++j) EXPECT_EQ(baked[j], (*c.sprites)[2 * j]) << c.clip << "/" << j;
    }
    EXPECT_TRUE(log.Contains("clip is empty", LogLevel::eError));
    EXPECT_TRUE(log.Contains("-------重复 clip： swim", LogLevel::eError));
    // The first clip keeps the name.
    EXPECT_EQ(m->GetAnimClip("  swim "), m->GetClips()[0]);
    EXPECT_EQ(m->GetAnimClip("none"), nullptr);
}

TEST_F(AimManagerTest, FrameStepsFollowTheStrictRule) {
    auto sprites = MakeSprites("f", 8);
    auto* m = Manager({SpriteClip("swim", 0.8f, 10, sprites, 10)});
    auto* fish = Fish("fish");
    const int id = m->RegAnim(&fish->GetSceneObject(), "swim");
    ASSERT_EQ(id, 0);
    EXPECT_EQ(m->GetFrameNum(id), 8);
    m->SetFps(id, 10);
    m->Play(id);

    // t equal to the frame time is not past it.
    m->SetCurFrameTime(id, 0.05f);
    m->UpdateAnim(0.05f);
    EXPECT_EQ(m->GetFrame(id), 0);
    EXPECT_EQ(fish->GetSprite(), nullptr);

    // A non-looping animation that would run past its end stops where it was.
    m->SetFrame(id, 5);
    EXPECT_EQ(fish->GetSprite(), sprites[5]);
    m->UpdateAnim(0.35f);
    EXPECT_FALSE(m->IsPlaying(id));
    EXPECT_EQ(m->GetFrame(id), 5);
    EXPECT_EQ(fish->GetSprite(), sprites[5]);

    // Played again, it reaches the last frame and stops on it at the next step.
    m->Play(id);
    m->UpdateAnim(0.25f);
    EXPECT_EQ(m->GetFrame(id), 7);
    EXPECT_EQ(fish->GetSprite(), sprites[7]);
    EXPECT_TRUE(m->IsPlaying(id));
    m->UpdateAnim(0.1f);
    EXPECT_FALSE(m->IsPlaying(id));
    EXPECT_EQ(m->GetFrame(id), 7);
    EXPECT_EQ(fish->GetSprite(), sprites[7]);

    // Ignored frame rates.
    for (float fps : {0.001f, 0.0f, -5.0f}) m->SetFps(id, fps);
    m->SetFrame(id, 5);
    m->Play(id);
    m->UpdateAnim(0.1001f);
    EXPECT_EQ(m->GetFrame(id), 6);
}

TEST_F(AimManagerTest, LoopingWrapsAndCallsBackOncePerChange) {
    auto sprites = MakeSprites("f", 8);
    auto clip = SpriteClip("swim", 0.8f, 10, sprites, 10);
    clip->SetLooping(true);
    auto* m = Manager({clip});
    auto* fish = Fish("fish");
    const int id = m->RegAnim(&fish->GetSceneObject(), "swim");
    EXPECT_TRUE(m->IsLoop(id));
    std::vector<std::pair<int, int>> calls;
    m->SetLuaCbFunc(id, [&](int n, int frame) { calls.emplace_back(n, frame); });
    m->SetFrame(id, 7);
    m->Play(id);
    m->UpdateAnim(0.15f);
    EXPECT_EQ(m->GetFrame(id), 0);
    EXPECT_EQ(fish->GetSprite(), sprites[0]);
    m->UpdateAnim(0.3f);  // three frames in one call: one callback, with the last
    EXPECT_EQ(m->GetFrame(id), 3);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{8, 0}, {8, 3}}));
    // A huge step costs no more than two cycles and lands on a valid frame.
    m->UpdateAnim(1e7f);
    EXPECT_GE(m->GetFrame(id), 0);
    EXPECT_LT(m->GetFrame(id), 8);
    EXPECT_TRUE(m->IsPlaying(id));
}

TEST_F(AimManagerTest, UpdateListSurvivesStopsAndClearsFromCallbacks) {
    auto sprites = MakeSprites("f", 4);
    auto clip = SpriteClip("swim", 0.4f, 10, sprites, 10);
    clip->SetLooping(true);
    auto* m = Manager({clip}, 3);
    int ids[3];
    for (int& id : ids) {
        id = m->RegAnim(&Fish("fish")->GetSceneObject(), "swim");
        m->Play(id);
    }
    // The last entry, visited first, stops the first, whose place the last one takes: every
    // animation still playing moves exactly once.
    m->SetLuaCbFunc(ids[2], [&](int, int) { m->Stop(ids[0]); });
    m->UpdateAnim(0.15f);
    EXPECT_EQ(m->GetFrame(ids[1]), 1);
    EXPECT_EQ(m->GetFrame(ids[2]), 1);
    EXPECT_FALSE(m->IsPlaying(ids[0]));
    EXPECT_EQ(m->GetUpdateCount(), 2);
    // A callback that empties the list ends the walk (the list is now ids[2], ids[1]).
    m->SetLuaCbFunc(ids[2], nullptr);
    m->SetLuaCbFunc(ids[1], [&](int, int) { m->ClearUpdate(); });
    m->UpdateAnim(0.1f);
    EXPECT_EQ(m->GetUpdateCount(), 0);
    EXPECT_EQ(m->GetFrame(ids[1]), 2);
    EXPECT_EQ(m->GetFrame(ids[2]), 1);
    // ClearUpdate also clears the playing flags, so the animations can be played again.
    EXPECT_FALSE(m->IsPlaying(ids[1]));
    EXPECT_FALSE(m->IsPlaying(ids[2]));
    m->Play(ids[1]);
    EXPECT_TRUE(m->IsPlaying(ids[1]));
    EXPECT_EQ(m->GetUpdateCount(), 1);
}

TEST_F(AimManagerTest, IdsOutsideTheRegistrationsNameNoAnimation) {
    auto sprites = MakeSprites("f", 4);
    LogCapture log;
    auto* m = Manager({SpriteClip("swim", 0.4f, 10, sprites, 10), std::make_shared<AnimationClip>("empty", 0, 10)}, 2);
    auto* fish = Fish("fish");
    const int a = m->RegAnim(&fish->GetSceneObject(), "swim");
    const int empty = m->RegAnim(&fish->GetSceneObject(), "empty");
    EXPECT_EQ(m->RegAnim(&fish->GetSceneObject(), "swim"), -1);
    EXPECT_TRUE(log.Contains("--------RegAnim---Out of array!! 2", LogLevel::eError));
    EXPECT_EQ(m->RegAnim(&fish->GetSceneObject(), "unknown"), -1);
    for (int bad : {-1, 2, 3, 1000}) {
        m->Play(bad);
        m->SetFrame(bad, 0);
        m->SetFps(bad, 5);
        m->SetLoop(bad, true);
        m->SetCurFrameTime(bad, 1);
        m->SetLuaCbFunc(bad, [](int, int) {});
        EXPECT_EQ(m->GetFrame(bad), 0);
        EXPECT_EQ(m->GetFrameNum(bad), 0);
        EXPECT_EQ(m->GetCurFrameTime(bad), 0);
        EXPECT_FALSE(m->IsPlaying(bad));
        EXPECT_FALSE(m->IsLoop(bad));
    }
    EXPECT_EQ(m->GetUpdateCount(), 0);
    // Frames outside the animation are refused.
    for (int frame : {-1, 4, 99}) m->SetFrame(a, frame);
    EXPECT_EQ(fish->GetSprite(), nullptr);
    EXPECT_TRUE(log.Contains("AimManager SetFrame: frame 4", LogLevel::eError));
    // A clip baked to no frames cannot be played (its frame arithmetic would divide by 0).
    EXPECT_EQ(m->GetFrameNum(empty), 0);
    m->SetLoop(empty, true);
    m->Play(empty);
    EXPECT_FALSE(m->IsPlaying(empty));
    m->UpdateAnim(1);
}
