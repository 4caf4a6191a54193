/*
 * Checks components that alter a graphic's mesh, TextSpacing and FontGradient, and
 * GraphicRaycaster3d, which maps screen points to positions in a design-sized UI. The mesh tests
 * add the effect beside a Text or Image and read the vertices back through GetMesh. The raycaster
 * tests place two marker objects, switch the canvas on so that the area between them is measured,
 * and then map points or send clicks through the event system.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/BaseRaycaster.h"
#include "engine/Camera.h"
#include "engine/EventHandlers.h"
#include "engine/EventSystem.h"
#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Text.h"
#include "engine/Font.h"
#include "engine/Log.h"
#include "support/EngineFixture.h"
#include "engine/EngineTestSupport.h"
#include "ui/FontGradient.h"
#include "ui/GraphicRaycaster3d.h"
#include "ui/TextSpacing.h"

using namespace engine;
using kestrel::FontGradient;
using kestrel::GraphicRaycaster3d;
using kestrel::TextSpacing;

namespace {

class UiEffectsTest : public kestrel::test::EngineFixture {
protected:
    // The object stays in the scene after go leaves scope, so the returned pointer is good until
    // that object is destroyed.
    Text* MakeText(const std::string& s) {
        auto go = SceneObject::Create("text");
        auto* rt = go->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = rt->pivot = {0, 0};
        rt->sizeDelta = {600, 200};
        auto* t = go->AddComponent<Text>();
        t->fontSize = 24;
        t->SetText(s);
        return t;
    }
    // How far each character's quad moved in x, against the text without the effect (all four
    // of its vertices must agree).
    std::vector<float> Shifts(Text* t, TextSpacing* ts) {
        ts->SetEnabled(false);
        // This has to be a copy: the mesh is built again once the effect is on, and a reference
        // could show the moved vertices on both sides of the subtraction.
        const std::vector<UiVertex> before = t->GetMesh().Vertices();
        ts->SetEnabled(true);
        const UiMesh& after = t->GetMesh();
        std::vector<float> shifts;
        // Character q owns vertices q * 4 to q * 4 + 3, so the third character has 8 to 11.
        for (int q = 0; q < after.VertexCount() / 4; ++q) {
            const float d = after.GetVertex(q * 4).position.x - before[size_t(q) * 4].position.x;
            for (int k = 1; k < 4; ++k)
                EXPECT_FLOAT_EQ(after.GetVertex(q * 4 + k).position.x - before[size_t(q * 4 + k)].position.x, d) << q;
            shifts.push_back(d);
        }
        return shifts;
    }
};

TEST_F(UiEffectsTest, TextSpacingOnOneLineByAlignment) {
    struct Case {
        int align;
        std::vector<float> shifts;
    };
    // "Ke st" has five characters, the space included. With spacing 10, character i moves by i *
    // 10 for align 0, by (i - 4) * 10 for 1 and by (i - 2) * 10 for 2, which keeps the first, last
    // or middle one in place. Align 7 centres as 2 does.
    for (const Case& c : {Case{0, {0, 10, 20, 30, 40}}, Case{1, {-40, -30, -20, -10, 0}}, Case{2, {-20, -10, 0, 10, 20}},
                          Case{7, {-20, -10, 0, 10, 20}}}) {
        SCOPED_TRACE(c.align);
        Text* t = MakeText("Ke st");
        auto* ts = t->GetSceneObject().AddComponent<TextSpacing>();
        ts->_textSpacing = 10;
        ts->_align = c.align;
        EXPECT_EQ(Shifts(t, ts), c.shifts);
        DestroyImmediate(&t->GetSceneObject());
    }
}

TEST_F(UiEffectsTest, TextSpacingMovesEachLineFromItsOwnFirstCharacter) {
    Text* t = MakeText("ab\n游戏大厅\n\nxyz");
    auto* ts = t->GetSceneObject().AddComponent<TextSpacing>();
    ts->_textSpacing = 5;
    // Each line restarts at 0; a newline moves as one more character of its line.
    EXPECT_EQ(Shifts(t, ts), (std::vector<float>{0, 5, 10, 0, 5, 10, 15, 20, 0, 0, 5, 10}));
    ts->_align = 1;  // right: the last character of each line stays
    // The newline is not counted as the last character, so it moves one step past it: "ab" gives
    // -5, 0 and then 5. The empty line has only its newline, which therefore moves by 5.
    EXPECT_EQ(Shifts(t, ts), (std::vector<float>{-5, 0, 5, -15, -10, -5, 0, 5, 5, -10, -5, 0}));
    // The line records of that text.
    const auto lines = TextSpacing::SplitLines(DecodeUtf8("ab\n游戏大厅\n\nxyz"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]._startVertexIndex, 0);
    // The records count six vertices per character, newline included, unlike the four per quad in
    // the mesh above: 3 * 6 is 18, and the second line's five characters make 30. The last line
    // has no newline, so its three characters make 18.
    EXPECT_EQ(lines[0]._vertexCount, 18);
    EXPECT_EQ(lines[1]._startVertexIndex, 18);
    EXPECT_EQ(lines[1]._endVertexIndex, 18 + 30 - 1);
    EXPECT_EQ(lines[2]._vertexCount, 6);
    EXPECT_EQ(lines[3]._vertexCount, 18);
}

TEST_F(UiEffectsTest, TextSpacingNeedsAText) {
    auto go = SceneObject::Create("img");
    go->AddComponent<RectTransform>();
    auto* img = go->AddComponent<Image>();
    go->AddComponent<TextSpacing>()->_textSpacing = 50;
    // Capturing starts before GetMesh because the error is logged while the mesh is built, not
    // when the component is added.
    kestrel::test::LogCapture log;
    const UiVertex v = img->GetMesh().GetVertex(0);
    EXPECT_EQ(v.position.x, -50) << "the image's mesh is left alone";
    ASSERT_EQ(log.Count(LogLevel::eError), 1);
    EXPECT_EQ(log.messages[0].condition, "Missing Text component");
    // An empty text has no vertices: nothing to do, nothing logged.
    Text* t = MakeText("");
    t->GetSceneObject().AddComponent<TextSpacing>();
    EXPECT_EQ(t->GetMesh().VertexCount(), 0);
}

TEST_F(UiEffectsTest, GradientFromBottomToTop) {
    auto go = SceneObject::Create("img");
    auto* rt = go->AddComponent<RectTransform>();
    rt->sizeDelta = {100, 100};
    auto* img = go->AddComponent<Image>();
    img->type = Image::Type::eSliced;  // rows of vertices at -50, mid-height 0 ... and 50
    auto sprite = std::make_shared<Sprite>("s", std::make_shared<Texture2D>("t", 100, 100), Rect{0, 0, 100, 100});
    // The bottom and top borders of 50 meet halfway up the 100-high rect, which puts a row of
    // vertices at exactly y 0.
    sprite->SetBorder({10, 50, 10, 50});
    img->SetSprite(sprite);
    auto* gradient = go->AddComponent<FontGradient>();
    // Without this flag the loop would pass even if no vertex lay at mid-height.
    bool bSawMiddle = false;
    for (auto& v : img->GetMesh().Vertices()) {
        if (v.position.y == 50) {
            EXPECT_EQ(v.color, (Color32{255, 255, 255, 255}));
        } else if (v.position.y == -50) {
            EXPECT_EQ(v.color, (Color32{0, 0, 0, 255}));
        } else if (v.position.y == 0) {
            // Halfway from black to white is 127.5, cut down to 127.
            EXPECT_EQ(v.color, (Color32{127, 127, 127, 255}));
            bSawMiddle = true;
        }
    }
    EXPECT_TRUE(bSawMiddle);
    gradient->topColor = {255, 0, 0, 255};
    gradient->bottomColor = {0, 0, 255, 0};
    E().RunFrames(1);  // a change of colours is seen by the frame's pass
    EXPECT_EQ(img->GetMesh().GetVertex(0).color, (Color32{0, 0, 255, 0}));
    // Vertex 1 is in the middle row. Alpha is blended like the colour channels, so 0 and 255 give
    // 127 here too.
    EXPECT_EQ(img->GetMesh().GetVertex(1).color, (Color32{127, 0, 127, 127}));
}

TEST_F(UiEffectsTest, GradientOnAFlatMeshTakesTheTopColour) {
    Text* t = MakeText("- - -");  // spaces are quads of no size on the baseline, dashes flat bars
    // Three spaces give twelve vertices at one height. With no height to blend over, the effect
    // must settle on one colour.
    t->SetText("   ");
    auto* gradient = t->GetSceneObject().AddComponent<FontGradient>();
    gradient->topColor = {10, 20, 30, 40};
    const UiMesh& m = t->GetMesh();
    ASSERT_EQ(m.VertexCount(), 12);
    for (auto& v : m.Vertices()) EXPECT_EQ(v.color, (Color32{10, 20, 30, 40}));
}

void ExpectNear(Vector2 a, Vector2 b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
}

// A UI camera that maps world units to screen pixels one to one: world (0, 0) is the screen's
// bottom-left corner.
class RaycasterTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        auto cam = SceneObject::Create("GuiCamera");
        // Half the height is 360 units, so the view is 720 high, matching a 1280 x 720 screen.
        // Centred on (640, 360), it starts at world (0, 0).
        cam->GetTransform().localPosition = {640, 360, -10};
        auto* c = cam->AddComponent<Camera>();
        c->orthographic = true;
        c->orthographicSize = 360;
        canvas = SceneObject::Create("canvas");
        // Inactive until Enable, so that the raycaster does not start before its markers are
        // assigned.
        canvas->SetActive(false);
        rc = canvas->AddComponent<GraphicRaycaster3d>();
        lb = SceneObject::Create("lb");
        tr = SceneObject::Create("tr");
        rc->lbTrans = lb.Get();
        rc->trTrans = tr.Get();
    }
    // The markers are read when the raycaster is enabled. Switching off first makes a second call
    // in the same test measure again, as activating an active canvas would change nothing.
    void Enable(Vector3 lbAt, Vector3 trAt) {
        lb->GetTransform().localPosition = lbAt;
        tr->GetTransform().localPosition = trAt;
        canvas->SetActive(false);
        canvas->SetActive(true);
    }
    Ref<SceneObject> canvas, lb, tr;
    GraphicRaycaster3d* rc = nullptr;
};

// Both markers fall on one point, so width and height would be 0; each is raised to 2, which makes
// curLv 2 / 2 = 1 and keeps the mapping free of a division by zero.
TEST_F(RaycasterTest, MarkersAtTheOriginGiveATwoByTwoArea) {
    kestrel::test::LogCapture log;
    Enable({0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(rc->screenW, 2);
    EXPECT_EQ(rc->screenH, 2);
    EXPECT_EQ(rc->curLv, 1);
    EXPECT_FLOAT_EQ(rc->fitLv, 1280.0f / 720.0f);
    ASSERT_FALSE(log.messages.empty());
    // The 10 is the depth from the camera at z -10 to the markers at z 0.
    EXPECT_EQ(log.messages[0].condition, " Screen WH (0.0, 0.0, 10.0):(0.0, 0.0, 10.0) ");
    const Vector2 p = rc->MapPosition({1, 1});
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST_F(RaycasterTest, TheThreeMappings) {
    // Equal aspect (within 0.01): plain scaling on both axes.
    rc->fitWith = 1920;
    rc->fitHeigh = 1080;
    Enable({0, 0, 0}, {1280, 723, 0});
    // 1280 / 723 is about 1.770 against 1.778, close enough to count as equal.
    EXPECT_NEAR(rc->curLv, rc->fitLv, 0.01f);
    ExpectNear(rc->MapPosition({640, 361.5f}), {960, 540});
    ExpectNear(rc->MapPosition({128, 72.3f}), {192, 108});
    // Wider than the design: x scaled by the height, centred; y plain.
    Enable({0, 0, 0}, {2000, 720, 0});
    EXPECT_GT(rc->curLv, rc->fitLv);
    const Vector2 w = rc->MapPosition({1000 + 640, 360});
    // 16 / 9 * 720 is 1280, so a point 640 right of the centre gives 0.5 + 0.5 = 1, the design's
    // right edge at 1920.
    EXPECT_NEAR(w.x, 1920 * (640 / (16.0f / 9.0f * 720) + 0.5f), 0.01f);
    EXPECT_NEAR(w.y, 540, 0.01f);
    // Taller: y scaled by the width, centred; x plain.
    Enable({0, 0, 0}, {1280, 1000, 0});
    EXPECT_LT(rc->curLv, rc->fitLv);
    const Vector2 t = rc->MapPosition({640, 500 + 100});
    EXPECT_NEAR(t.x, 960, 0.01f);
    // 1280 / (16 / 9) is 720, so 100 above the centre gives 100 / 720 + 0.5, or about 690 of 1080.
    EXPECT_NEAR(t.y, 1080 * (100 / (1280 / (16.0f / 9.0f)) + 0.5f), 0.01f);
    // A design size under 2 is taken as 2.
    rc->fitWith = 0;
    rc->fitHeigh = -5;
    // The design size is corrected on enabling, so the fields hold 2 only after this call.
    Enable({0, 0, 0}, {1280, 720, 0});
    EXPECT_EQ(rc->fitWith, 2);
    EXPECT_EQ(rc->fitHeigh, 2);
}

// Keeps the position the handler was given, so a test can see whether it was mapped.
class ClickCounter : public Behaviour, public IPointerClickHandler {
public:
    void OnPointerClick(PointerEventData& e) override {
        ++clicks;
        at = e.position;
    }
    int clicks = 0;
    Vector2 at;
};

TEST_F(RaycasterTest, PointerEventsHitTheUiAtTheMappedPosition) {
    // The design is 1280 x 720 and the UI is drawn into the left half of the screen at half size.
    auto button = SceneObject::Create("button", canvas.Get());
    auto* rt = button->AddComponent<RectTransform>();
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0, 0};
    rt->anchoredPosition = {1000, 600};
    rt->sizeDelta = {100, 100};
    button->AddComponent<Image>();
    auto* counter = button->AddComponent<ClickCounter>();
    // An area of 640 x 360 doubles both coordinates.
    Enable({0, 0, 0}, {640, 360, 0});
    E().GetEventSystem().Click({520, 320});  // (1040, 640) in the design
    EXPECT_EQ(counter->clicks, 1);
    ExpectNear(counter->at, {1040, 640});  // the event keeps the mapped position
    // This maps to (2080, 1280), far outside the button, which spans 1000 to 1100 by 600 to 700.
    E().GetEventSystem().Click({1040, 640});  // unmapped, this would hit
    EXPECT_EQ(counter->clicks, 1);
}

// The markers coincide, which would give an area of 2 x 2 with a camera. A camera that is not
// found logs one error and the screen size is used, so with a design of the same size points map
// to themselves.
TEST_F(RaycasterTest, WithoutACameraTheWholeScreenIsTheArea) {
    rc->camPath = "NoSuchCamera";
    kestrel::test::LogCapture log;
    Enable({0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(log.Count(LogLevel::eError), 1);
    EXPECT_EQ(rc->screenW, 1280);
    ExpectNear(rc->MapPosition({100, 200}), {100, 200});
}

}  // namespace
