/*
 * Drives scene classes from Lua to check that their bindings behave as scripts expect. Each test
 * runs a setup chunk that leaves its objects in Lua globals, then reads them back as text with
 * Eval or provokes a failure with ErrorOf. The globals carry the state from one call to the next,
 * so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include "engine/SpriteRenderer.h"
#include "scene/AimManager.h"
#include "scripting/LuaTestSupport.h"

namespace {
class SceneScriptTest : public kestrel::test::LuaFixture {};
}  // namespace

TEST_F(SceneScriptTest, SplinesAreReachedThroughTheirModule) {
    // Points may be given with named fields or by position. These two form one straight segment
    // from x = 0 to x = 3, so halfway along it x is 1.5 and the angle is 0.
    Run(R"(
        path = SplinePath.CPathSpline.New()
        path:Restore({{x = 0, y = 0, z = 0}, {3, 0, 0}})
    )");
    EXPECT_EQ(Eval("path.ptCount"), "2");
    EXPECT_EQ(Eval("path:GetPosAt(0, 0.5).x"), "1.5");
    EXPECT_EQ(Eval("path:GetAngleAt(0, 0.3)"), "0");
    EXPECT_EQ(Eval("#path.xDatas .. ',' .. path.xDatas[2]"), "3,3");
    // An index past the end and a negative one both raise a Lua error and don't clamp to the
    // nearest segment.
    EXPECT_NE(ErrorOf("path:GetPosAt(2, 0)").find("CP_PathSpline GetPosAt索引错误1"), std::string::npos);
    EXPECT_NE(ErrorOf("path:GetSpeedAt(-1, 0)").find("GetSpeedAt索引错误1"), std::string::npos);
    EXPECT_EQ(Eval("CPathSpline"), "nil");
}

TEST_F(SceneScriptTest, ScriptsDriveAnAimManager) {
    // The holder stays inactive until sample, clips and cap are set, so the manager is configured
    // before it first becomes active. The clip name " swim " is matched after trimming.
    Run(R"(
        local holder = SceneObject.New("Shoal", nil)
        holder:SetActive(false)
        local sample = SceneObject.New("Sample", holder)
        sample:AddComponent("SpriteRenderer")
        local sprites = {}
        for i = 1, 4 do sprites[i] = Sprite.New("f" .. i, 8, 8) end
        local clip = AnimationClip.New("swim", 0.4, 10)
        clip.isLooping = true
        assert(clip:SetSpriteCurve("", "SpriteRenderer", {0, 0.1, 0.2, 0.3}, sprites))
        mgr = holder:AddComponent("AimManager")
        mgr.spriteCap = 2
        mgr.sampleGo = sample
        mgr.clips = {clip}
        holder:SetActive(true)
        fish = SceneObject.New("Fish", holder)
        rdr = fish:AddComponent("SpriteRenderer")
        id = mgr:RegAnim(fish, " swim ")
        seen = {}
        mgr:SetLuaCbFunc(id, {tag = "t"}, function(t, n, frame) seen[#seen + 1] = t.tag .. n .. ":" .. frame end)
        mgr:Play(id)
        mgr:UpdateAnim(0.15)
        mgr:UpdateAnim(0.1)
    )");
    EXPECT_EQ(Eval("id"), "0");
    // Keys lie 0.1 s apart: time 0.15 falls in frame 1 and 0.25 in frame 2. Frames count from 0
    // but the sprites are named from f1, so frame 2 shows f3.
    EXPECT_EQ(Eval("table.concat(seen, ' ')"), "t4:1 t4:2");
    EXPECT_EQ(Eval("rdr.sprite.name"), "f3");
    // The length is stored as a float, and 0.4 shows its rounding once Lua prints it as a double.
    EXPECT_EQ(Eval("mgr:GetAnimClip('swim').length"), "0.40000000596046");
    EXPECT_EQ(Eval("#mgr.clips"), "1");
    // A callback error is logged; the animation goes on.
    Run("mgr:SetLuaCbFunc(id, nil, function() error('boom') end)");
    Run("mgr:UpdateAnim(0.1)");
    EXPECT_EQ(Eval("mgr:GetFrame(id)"), "3");
    // Time goes from 0.35 to 0.45, past the length of 0.4, and the looping clip wraps to 0.05,
    // which is frame 0.
    Run("mgr:SetLuaCbFunc(id, nil, nil)  mgr:UpdateAnim(0.1)");
    EXPECT_EQ(Eval("mgr:GetFrame(id)"), "0");
}

TEST_F(SceneScriptTest, CurveListsAndDynamicAssets) {
    Run(R"(
        local o = SceneObject.New("Holder", nil)
        wrapper = o:AddComponent("AnimcurveListWrapper")
        local c = AnimationCurve.New()
        c:AddKey(0, 0)
        c:AddKey(1, 4, 4, 4)
        wrapper.curves = {c, AnimationCurve.Linear(0, 1, 1, 3)}
        dyn = o:AddComponent("DynLoadManager")
        dyn.Sprites = {Sprite.New("a", 1, 1)}
        dyn.AnimCtls = {AnimatorController.New("ctl")}
    )");
    // GetCurve counts from 0 although the curves table counts from 1, so 1 is the linear curve
    // from 1 to 3, worth 2 at the middle. Indices out of range give nil.
    EXPECT_EQ(Eval("wrapper:GetCurve(1):Evaluate(0.5)"), "2");
    EXPECT_EQ(Eval("wrapper:GetCurve(2)"), "nil");
    EXPECT_EQ(Eval("wrapper:GetCurve(-1)"), "nil");
    EXPECT_EQ(Eval("#wrapper.curves"), "2");
    EXPECT_EQ(Eval("dyn.Sprites[1].name .. dyn.AnimCtls[1].name .. #dyn.AnimClips"), "actl0");
}
