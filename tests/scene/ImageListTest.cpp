/*
 * Checks how sprite arrays become child objects, and how a sprite's name is cut down to an
 * object's name. The tests put a small scene together by hand, give a maker its template and
 * sprites, and then run a frame, because the building happens in the frame loop and not on
 * assignment. MakeHeadList and MakeLoadingList build once bMake is set, while MakeImageList builds
 * in its first frame without such a flag. The results are read back through child names, paths
 * below the items and the sprites found there.
 */
#include <gtest/gtest.h>

#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"
#include "scene/MakeHeadList.h"
#include "scene/MakeImageList.h"
#include "scene/MakeLoadingList.h"
#include "scene/SceneTestSupport.h"
#include "scene/SpriteObjectName.h"
#include "scripting/LuaTestSupport.h"

using namespace engine;
using kestrel::test::LogCapture;
using kestrel::test::MakeSprite;

namespace {

class ImageListTest : public kestrel::test::EngineFixture {
protected:
    // A UI object with an image (and its rectangle) below parent.
    static SceneObject* ImageObject(const std::string& name, SceneObject* parent) {
        // The caller gets a raw pointer that is used long after this Ref has left scope, so the
        // object has to stay alive in the scene below its parent and not through this handle.
        Ref<SceneObject> o = SceneObject::Create(name, parent);
        o->AddComponent<RectTransform>();
        o->AddComponent<Image>();
        return o.Get();
    }
    // Gives null both for a missing path and for an image without a sprite, so a null result alone
    // doesn't prove that the path exists. An object that is found must carry an Image, since the
    // component is dereferenced unchecked.
    static const Sprite* SpriteAt(SceneObject* item, const std::string& path) {
        SceneObject* o = item->Find(path);
        return o ? o->GetComponent<Image>()->GetSprite().get() : nullptr;
    }
};

}  // namespace

TEST(SpriteObjectNameTest, CutsBeforeTheFirstUnderscoreUnlessItLeads) {
    // Surrounding blanks go first, then the text from the first underscore on: " a_b_c " becomes
    // "a_b_c" and then "a". An underscore at index 0 would leave an empty name, so "_x" is kept
    // whole.
    const std::pair<const char*, const char*> cases[] = {
        {"card07_face", "card07"}, {"card07_big", "card07"}, {"_x", "_x"}, {" a_b_c ", "a"}, {"plain", "plain"}, {"x_", "x"}, {"", ""},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(kestrel::SpriteObjectName(in), out) << in;
}

TEST_F(ImageListTest, MakeHeadListFillsItemsByNameAndReusesThem) {
    auto list = SceneObject::Create("List");
    // The template is itself a child of the list and counts in GetChildCount: 1 before the build,
    // 1 + 2 items = 3 after it.
    auto tmpl = SceneObject::Create("Item", list.Get());
    ImageObject("Image", tmpl.Get());
    ImageObject("bigImg", tmpl.Get());
    ImageObject("Label", tmpl.Get());
    auto* maker = list->AddComponent<kestrel::MakeHeadList>();
    maker->itemTemplate = tmpl.Get();
    // card01_a and card01_b both cut down to "card01", so sprites of different sets meet in one
    // item. Four sprites therefore give two items.
    auto a1 = MakeSprite("card01_a", 40, 60), a2 = MakeSprite("card02_a"), b1 = MakeSprite("card01_b", 80, 120), l2 = MakeSprite("card02_lbl");
    maker->kaImgs = {a1, a2};
    maker->ka2Imgs = {b1};
    maker->lblImgs = {l2};
    LogCapture log;
    E().RunFrames(1);
    EXPECT_EQ(list->GetChildCount(), 1u);  // nothing before bMake
    maker->bMake = true;
    E().RunFrames(1);
    EXPECT_FALSE(maker->bMake);
    EXPECT_TRUE(log.Contains("卡牌生成完成", LogLevel::eInfo));
    ASSERT_EQ(list->GetChildCount(), 3u);
    SceneObject* card01 = list->FindChild("card01");
    SceneObject* card02 = list->FindChild("card02");
    ASSERT_TRUE(card01 && card02);
    EXPECT_EQ(SpriteAt(card01, "Image"), a1.get());
    EXPECT_EQ(SpriteAt(card01, "bigImg"), b1.get());
    EXPECT_EQ(SpriteAt(card02, "Image"), a2.get());
    // No sprite of the second set is named card02, so this image keeps the empty sprite it was
    // copied with.
    EXPECT_EQ(SpriteAt(card02, "bigImg"), nullptr);
    EXPECT_EQ(SpriteAt(card02, "Label"), l2.get());
    EXPECT_EQ(card01->Find("bigImg")->GetComponent<RectTransform>()->sizeDelta, (Vector2{80, 120}));  // native size
    EXPECT_EQ(SpriteAt(tmpl.Get(), "Image"), nullptr);  // the template stays as it was
    // A second build reuses the items found by name.
    maker->bMake = true;
    // Without the lookup by name this build would add two more items and the count would be 5.
    E().RunFrames(1);
    EXPECT_EQ(list->GetChildCount(), 3u);
}

TEST_F(ImageListTest, MakeHeadListStopsASetAtAMissingPath) {
    auto list = SceneObject::Create("List");
    auto tmpl = SceneObject::Create("Item", list.Get());
    ImageObject("Image", tmpl.Get());
    ImageObject("Label", tmpl.Get());  // no "bigImg"
    auto* maker = list->AddComponent<kestrel::MakeHeadList>();
    maker->itemTemplate = tmpl.Get();
    // The sets go to different paths: kaImgs to "Image", ka2Imgs to "bigImg", lblImgs to "Label".
    // Only the middle one has no target in this template.
    maker->kaImgs = {MakeSprite("c1_a")};
    maker->ka2Imgs = {MakeSprite("c1_b"), MakeSprite("c2_b")};
    maker->lblImgs = {MakeSprite("c3_l")};
    maker->bMake = true;
    LogCapture log;
    E().RunFrames(1);
    EXPECT_TRUE(log.Contains("找不到路径:bigImg, c1", LogLevel::eWarning));
    // The warning for c1 ends the set, so c2_b is never looked at and leaves neither a warning nor
    // an item.
    EXPECT_FALSE(log.Contains("找不到路径:bigImg, c2", LogLevel::eWarning));
    // c2 never came (the second set stopped at its first sprite); the third set still ran.
    EXPECT_EQ(list->FindChild("c2"), nullptr);
    ASSERT_NE(list->FindChild("c3"), nullptr);
    EXPECT_NE(SpriteAt(list->FindChild("c3"), "Label"), nullptr);
}

TEST_F(ImageListTest, MakeLoadingListBuildsFromTheTemplateEveryTime) {
    auto list = SceneObject::Create("List");
    auto tmpl = SceneObject::Create("Item", list.Get());
    // The logo sits two levels deep, so the maker has to carry its position over to a copy as a
    // path below the template, here "frame/logo".
    auto frame = SceneObject::Create("frame", tmpl.Get());
    SceneObject* logo = ImageObject("logo", frame.Get());
    auto* maker = list->AddComponent<kestrel::MakeLoadingList>();
    maker->itemTemplate = tmpl.Get();
    maker->logoTr = logo;
    auto p1 = MakeSprite("pic1_x", 50, 70), p2 = MakeSprite("pic2");
    maker->images = {p1, p2};
    EXPECT_EQ(maker->RelativeLogoPath(), "frame/logo");
    for (int build = 1; build <= 2; ++build) {
        maker->bMake = true;
        E().RunFrames(1);
        // logoTr stays on the logo, so the second build targets the copies, not the template.
        EXPECT_EQ(maker->logoTr.Get(), logo);
        // Items are added and not reused: 1 template + 2 per build gives 3 after the first round
        // and 5 after the second.
        EXPECT_EQ(list->GetChildCount(), size_t(1 + 2 * build)) << build;
        EXPECT_EQ(logo->GetComponent<Image>()->GetSprite(), nullptr) << build;
    }
    int pic1 = 0;
    for (size_t i = 0; i < list->GetChildCount(); ++i) {
        SceneObject* item = list->GetChild(i);
        if (item->GetName() != "pic1") continue;
        ++pic1;
        // The path that led from the template to its logo must lead to the copy's own logo as
        // well.
        EXPECT_EQ(SpriteAt(item, "frame/logo"), p1.get());
        EXPECT_EQ(item->Find("frame/logo")->GetComponent<RectTransform>()->sizeDelta, (Vector2{50, 70}));
    }
    EXPECT_EQ(pic1, 2);
    // A logo outside the template builds nothing.
    LogCapture log;
    // The stray object is itself added to the list, which accounts for the step from 5 to 6
    // children; the refused build adds none.
    maker->logoTr = ImageObject("stray", list.Get());
    maker->bMake = true;
    E().RunFrames(1);
    EXPECT_EQ(list->GetChildCount(), 6u);
    EXPECT_TRUE(log.Contains("MakeLoadingList: logoTr", LogLevel::eError));
}

TEST_F(ImageListTest, MakeImageListMakesOneChildPerSprite) {
    struct Case { bool useImgName, useSprite; std::vector<std::string> names; };
    // With useImgName the full sprite name is taken, "red_1" and not "red". The null third entry
    // has no name to give and falls back to its index, "2".
    const Case cases[] = {
        {true, true, {"red_1", "blue", "2"}},
        {false, false, {"0", "1", "2"}},
    };
    for (const Case& c : cases) {
        auto holder = SceneObject::Create("Holder");
        auto* maker = holder->AddComponent<kestrel::MakeImageList>();
        // The null entry still gets a child, so child i always matches images[i] in the loop
        // below.
        maker->images = {MakeSprite("red_1", 10, 20), MakeSprite("blue"), nullptr};
        maker->useImgName = c.useImgName;
        maker->useSprite = c.useSprite;
        E().RunFrames(1);
        ASSERT_EQ(holder->GetChildCount(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SceneObject* child = holder->GetChild(i);
            EXPECT_EQ(child->GetName(), c.names[i]);
            EXPECT_EQ(child->GetTransform().localScale, Vector3::One());
            // useSprite decides which component the child carries, so the sprite must be read from
            // the matching one; the other would not be there to ask.
            const Sprite* shown = c.useSprite ? child->GetComponent<SpriteRenderer>()->GetSprite().get()
                                              : child->GetComponent<Image>()->GetSprite().get();
            EXPECT_EQ(shown, maker->images[i].get());
        }
        if (!c.useSprite) {
            EXPECT_EQ(holder->GetChild(0)->GetComponent<RectTransform>()->sizeDelta, (Vector2{10, 20}));
        }
        // The holder goes before the next case runs its frame, so only one maker is at work at a
        // time.
        engine::DestroyImmediate(holder.Get());
    }
}
