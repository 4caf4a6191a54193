/*
 * Checks animation from the single curve up to whole tracks. Curves are evaluated at chosen times,
 * then a clip writes its curves and sprite keys into a small object tree, addressed by path,
 * component and property. The last test advances skeleton tracks with Update and compares the
 * logged events, so the order of its calls is part of what it checks: timeScale and the listeners
 * set early stay in force for the later steps.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/AnimationClip.h"
#include "engine/AnimationCurve.h"
#include "engine/Image.h"
#include "engine/SceneObject.h"
#include "engine/SkeletonAnimationState.h"
#include "engine/SpriteRenderer.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {
class AnimationSamplingTest : public kestrel::test::EngineFixture {};
// The sprite has no texture; these tests compare sprites by pointer and draw nothing.
std::shared_ptr<Sprite> S(const char* name) { return std::make_shared<Sprite>(name, nullptr, Rect{0, 0, 8, 8}); }
}  // namespace

TEST(AnimationCurveTest, HermitePiecesHoldTheirEnds) {
    // The line runs from (0, 1) to (2, 5), a slope of 2, so t = 0.5 gives 1 + 0.5 * 2 = 2. Times
    // outside the keys hold the nearest end value: -1 gives 1 and 9 gives 5.
    AnimationCurve line = AnimationCurve::Linear(0, 1, 2, 5);
    struct Case { float t, v; };
    for (const Case& c : {Case{-1, 1}, Case{0, 1}, Case{0.5f, 2}, Case{1, 3}, Case{2, 5}, Case{9, 5}})
        EXPECT_NEAR(line.Evaluate(c.t), c.v, 1e-6) << c.t;
    // Flat tangents: an ease in and out, symmetric about the middle.
    AnimationCurve ease({{0, 0, 0, 0}, {1, 1, 0, 0}});
    // With flat tangents the cubic is 3t² - 2t³: 0.5 at the middle, 0.15625 at 0.25 against
    // 0.84375 at 0.75, and 0.028 at 0.1, well below the straight line.
    EXPECT_NEAR(ease.Evaluate(0.5f), 0.5f, 1e-6);
    EXPECT_NEAR(ease.Evaluate(0.25f), 1 - ease.Evaluate(0.75f), 1e-6);
    EXPECT_LT(ease.Evaluate(0.1f), 0.1f);
    EXPECT_EQ(AnimationCurve().Evaluate(3), 0);
    EXPECT_EQ(ease.Evaluate(NAN), 0);
    // Keys stay sorted; a key at an existing time replaces it.
    AnimationCurve c;
    c.AddKey(2, 20);
    c.AddKey(1, 10);
    // AddKey returns the key's index after sorting. Time 2 sorts behind time 1, so the replaced
    // key is at 1 and the length stays 2.
    EXPECT_EQ(c.AddKey(2, 30), 1);
    EXPECT_EQ(c.Length(), 2);
    EXPECT_EQ(c.Evaluate(5), 30);
}

TEST_F(AnimationSamplingTest, SamplingSetsBoundPropertiesOfTheTree) {
    auto root = SceneObject::Create("Fish");
    auto body = SceneObject::Create("body", root.Get());
    auto* rdr = body->AddComponent<SpriteRenderer>();
    auto* img = root->AddComponent<Image>();
    auto a = S("a"), b = S("b"), c = S("c");
    AnimationClip clip("swim", 1, 10);
    EXPECT_TRUE(clip.IsEmpty());
    EXPECT_TRUE(clip.SetCurve({"", "Transform", "localPosition.x"}, AnimationCurve::Linear(0, 0, 1, 10)));
    EXPECT_TRUE(clip.SetCurve({"body", "SpriteRenderer", "color.a"}, AnimationCurve::Linear(0, 1, 1, 0)));
    // The keys are given out of time order on purpose; sampling at 0 and 0.49 must still find the
    // key at 0.
    EXPECT_TRUE(clip.SetSpriteCurve({"body", "SpriteRenderer", "sprite"}, {{0.5f, b}, {0, a}, {0.9f, c}}));
    EXPECT_TRUE(clip.SetSpriteCurve({"", "Image", "sprite"}, {{0.2f, c}}));
    // What it cannot animate is refused.
    EXPECT_FALSE(clip.SetCurve({"", "Transform", "localPosition.w"}, {}));
    EXPECT_FALSE(clip.SetCurve({"", "Text", "color.r"}, {}));
    EXPECT_FALSE(clip.SetSpriteCurve({"", "Transform", "sprite"}, {}));
    EXPECT_FALSE(clip.IsEmpty());
    ASSERT_NE(clip.GetCurve({"", "Transform", "localPosition.x"}), nullptr);

    struct Case { float t; const Sprite* body; float x, alpha; };
    // Floats are interpolated while sprites step: at 0.49 x is 4.9 and alpha 0.51, yet the sprite
    // is still a, and b takes over exactly at 0.5. Time 3 lies past the last keys and holds the
    // final values.
    for (const Case& k : {Case{0, a.get(), 0, 1}, Case{0.49f, a.get(), 4.9f, 0.51f}, Case{0.5f, b.get(), 5, 0.5f},
                          Case{0.95f, c.get(), 9.5f, 0.05f}, Case{3, c.get(), 10, 0}}) {
        clip.SampleAnimation(*root, k.t);
        EXPECT_EQ(rdr->GetSprite().get(), k.body) << k.t;
        EXPECT_NEAR(root->GetTransform().localPosition.x, k.x, 1e-5) << k.t;
        EXPECT_NEAR(rdr->color.a, k.alpha, 1e-5) << k.t;
        EXPECT_EQ(img->GetSprite(), c);  // before its only key: that key
    }
    // Missing objects are skipped.
    DestroyImmediate(body.Get());
    clip.SampleAnimation(*root, 0.5f);
}

TEST(SkeletonAnimationStateTest, PassesQueuesAndEvents) {
    auto data = std::make_shared<SkeletonData>("hero");
    data->AddAnimation("idle", 1.0f);
    data->AddAnimation("shoot", 0.5f, 2);
    data->defaultMix = 0.2f;
    SkeletonAnimationState st(data);
    std::vector<std::string> events;
    st.onStart = [&](int t, const TrackEntry& e) { events.push_back("start " + std::to_string(t) + " " + e.animationName); };
    st.onComplete = [&](int t, const TrackEntry& e) { events.push_back("complete " + e.animationName + " " + std::to_string(e.completedPasses)); };
    // The empty animation has an empty name, which is spelled out here but not in onStart, hence
    // "start 1 " with a trailing space in the expected log.
    st.onEnd = [&](int t, const TrackEntry& e) { events.push_back("end " + std::to_string(t) + " " + (e.animationName.empty() ? "<empty>" : e.animationName)); };

    EXPECT_FALSE(st.SetAnimation(0, "missing", true));
    EXPECT_FALSE(st.SetAnimation(-1, "idle", true));
    ASSERT_TRUE(st.SetAnimation(0, "shoot", -1));  // its own count: two passes
    EXPECT_EQ(st.GetCurrent(0)->playTimes, 2);
    // Three steps reach 0.6, 1.2 and 1.8. The first passes the end of pass one at 0.5, the second
    // the end of pass two at 1.0, and the third must add no event.
    st.Update(0.6f);
    st.Update(0.6f);
    st.Update(0.6f);  // stays on its last pose once complete
    EXPECT_TRUE(st.GetCurrent(0)->IsComplete());
    EXPECT_EQ(events, (std::vector<std::string>{"start 0 shoot", "complete shoot 1", "complete shoot 2"}));

    // Queued after a looping entry: with delay 0 it follows the end of that entry's first pass.
    events.clear();
    st.SetAnimation(1, "idle", true);
    st.AddAnimation(1, "shoot", false, 0);
    EXPECT_EQ(st.GetQueueLength(1), 1u);
    // The idle pass ends at 1.0, so 0.25 of this step goes to shoot. That is more than the default
    // mix of 0.2, which is why MixAlpha is already 1.
    st.Update(1.25f);
    ASSERT_EQ(st.GetCurrent(1)->animationName, "shoot");
    EXPECT_NEAR(st.GetCurrent(1)->trackTime, 0.25f, 1e-6);  // the time past the switch carries over
    EXPECT_EQ(st.GetCurrent(1)->mixingFrom, "idle");
    EXPECT_NEAR(st.GetCurrent(1)->MixAlpha(), 1, 1e-6);
    // The empty animation fades the track out and leaves it idle.
    st.SetEmptyAnimation(1, 0.3f);
    st.timeScale = 0.5f;
    // At half speed this step advances the 0.3 fade by 0.25, so the entry is still there; the next
    // 0.2 adds 0.1, passes 0.3 and clears the track.
    st.Update(0.5f);
    EXPECT_NE(st.GetCurrent(1), nullptr);
    st.Update(0.2f);
    EXPECT_EQ(st.GetCurrent(1), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"start 1 idle", "complete idle 1", "end 1 idle", "start 1 shoot", "end 1 shoot",
                                                "start 1 ", "end 1 <empty>"}));
    // A listener may replace the animation from inside its event.
    st.onComplete = [&](int t, const TrackEntry&) { st.SetAnimation(t, "idle", true); };
    st.SetAnimation(2, "shoot", 1);
    // Dividing by the time scale still in force gives 0.6 of track time, past shoot's length of
    // 0.5. The listener then replaces the entry while Update is still working on that track.
    st.Update(0.6f / 0.5f);
    EXPECT_EQ(st.GetCurrent(2)->animationName, "idle");
}
