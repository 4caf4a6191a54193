/*
 * Checks the triangles that UI components produce against numbers worked out by hand or read from
 * FreeType. The tests place a component in a rectangle of known size, ask GetMesh for its vertices
 * and compare positions, texture coordinates and counts; the last one gathers several components
 * into a draw list in screen coordinates. A quad has four vertices, the bottom-left one at 0 and
 * the top-right one at 2, and six indices. A changed component is rebuilt in the next frame, or
 * sooner if GetMesh is called.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <string>
#include <vector>

#include "engine/Font.h"
#include "engine/Image.h"
#include "engine/MeshEffect.h"
#include "engine/RawImage.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "engine/Text.h"
#include "engine/UiGeometry.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

class UiGeometryTest : public kestrel::test::EngineFixture {
protected:
    // A UI object at the screen's bottom-left corner: its rectangle is (0, 0, w, h) on the
    // screen and, with the pivot at the bottom-left, (0, 0, w, h) locally too.
    template <class G>
    G* Make(const char* name, float w, float h) {
        auto go = SceneObject::Create(name);
        auto* rt = go->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0, 0};
        rt->sizeDelta = {w, h};
        // The pointer is borrowed: the object stays in the scene until Destroy is called on it.
        return go->template AddComponent<G>();
    }
};

// Records the order effects run in.
class Tagger : public MeshEffect {
public:
    Tagger(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}
    // Logs the vertex count at that moment too, such as first:12 for three characters of four
    // vertices.
    void ModifyMesh(UiMesh& mesh) override { m_log->push_back(m_tag + ":" + std::to_string(mesh.VertexCount())); }

private:
    std::string m_tag;
    std::vector<std::string>* m_log;
};

// The glyph quads of a string against FreeType's own metrics: each quad is the glyph bitmap's
// box placed at the pen, and the pen moves by FreeType's advance.
TEST_F(UiGeometryTest, GlyphQuadsFollowFreeTypeAdvances) {
    auto font = Font::GetDefault();
    ASSERT_TRUE(font) << "the UI font package is installed by scripts/bootstrap";
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    // Opens the very file the engine's font came from, so both sides read the same metrics.
    ASSERT_EQ(FT_New_Face(lib, font->GetPath().c_str(), 0, &face), 0);
    constexpr int kSize = 32;
    FT_Set_Pixel_Sizes(face, 0, kSize);
    for (const char* s : {"Kestrel shell", "你好世界，游戏大厅"}) {
        SCOPED_TRACE(s);
        auto* t = Make<Text>("t", 1000, 100);
        t->fontSize = kSize;
        t->SetText(s);
        const UiMesh& m = t->GetMesh();
        // Counts characters, not UTF-8 bytes: the nine Chinese characters take 27 bytes but must
        // give 9 quads, that is 36 vertices and 54 indices.
        const std::u32string chars = DecodeUtf8(s);
        ASSERT_EQ(m.VertexCount(), int(chars.size()) * 4);
        ASSERT_EQ(m.IndexCount(), int(chars.size()) * 6);
        float pen = 0;
        // FreeType gives metrics in 1/64 pixel, hence the division. The line starts at the
        // rectangle's top, y = 100, and the baseline lies the ascender's height below it.
        const float baseline = 100 - float(face->size->metrics.ascender) / 64.0f;
        for (size_t i = 0; i < chars.size(); ++i) {
            // A face has one current glyph slot, which this call overwrites, so a character's
            // values are read before the next is loaded. FT_LOAD_RENDER is needed for the bitmap's
            // sizes.
            ASSERT_EQ(FT_Load_Char(face, chars[i], FT_LOAD_DEFAULT | FT_LOAD_RENDER), 0);
            const FT_GlyphSlot g = face->glyph;
            const UiVertex bl = m.GetVertex(int(i) * 4), tr = m.GetVertex(int(i) * 4 + 2);
            if (g->bitmap.width > 0) {
                EXPECT_NEAR(bl.position.x, pen + float(g->bitmap_left), 0.01f) << "char " << i;
                EXPECT_NEAR(tr.position.x - bl.position.x, float(g->bitmap.width), 0.01f);
                EXPECT_NEAR(tr.position.y, baseline + float(g->bitmap_top), 0.01f);
                EXPECT_NEAR(tr.position.y - bl.position.y, float(g->bitmap.rows), 0.01f);
                EXPECT_GT(tr.uv.x, bl.uv.x);
                EXPECT_GT(tr.uv.y, bl.uv.y);
            } else {
                EXPECT_EQ(bl.position, tr.position) << "a space is a quad of no size";
            }
            pen += float(g->advance.x) / 64.0f;
        }
        EXPECT_NEAR(t->GetPreferredSize().x, pen, 0.01f);
        // Destroy is completed in a frame, so one is run to clear the old object away before the
        // next string's is made.
        Destroy(&t->GetSceneObject());
        E().RunFrames(1);
    }
    // The face belongs to the library and has to go first.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(UiGeometryTest, OneQuadPerCharacterNewlinesIncludedAndLinesAligned) {
    auto* t = Make<Text>("t", 400, 200);
    t->fontSize = 20;
    t->SetText("ab\ncdef\n\ng");
    const UiMesh& m = t->GetMesh();
    // Seven letters and three newlines, one of which is all there is on the empty third line.
    ASSERT_EQ(m.VertexCount(), 10 * 4);
    // The newline after "ab" is a quad of no size at the end of its line.
    const UiVertex nl = m.GetVertex(2 * 4);
    EXPECT_EQ(nl.position, m.GetVertex(2 * 4 + 2).position);
    EXPECT_GE(nl.position.x, m.GetVertex(1 * 4 + 2).position.x);
    // Each line begins at the left edge (plus the glyph's bearing) and lies one line lower.
    EXPECT_LT(m.GetVertex(3 * 4).position.x, 5.0f);
    EXPECT_LT(m.GetVertex(3 * 4 + 1).position.y, m.GetVertex(1).position.y);
    for (TextAnchor a : {TextAnchor::eUpperRight, TextAnchor::eMiddleCenter, TextAnchor::eLowerLeft}) {
        t->alignment = a;
        // No frame runs between the change of alignment and this call, so GetMesh itself has to
        // bring the mesh up to date.
        const UiMesh& n = t->GetMesh();
        float top = -1e9f, bottom = 1e9f, right = -1e9f;
        for (auto& v : n.Vertices()) {
            top = std::max(top, v.position.y);
            bottom = std::min(bottom, v.position.y);
            right = std::max(right, v.position.x);
        }
        // The bounds come from glyph boxes and not from whole lines, so the comparisons leave some
        // pixels of play.
        if (a == TextAnchor::eUpperRight) {
            EXPECT_NEAR(right, 400, 3);
        } else if (a == TextAnchor::eMiddleCenter) {
            EXPECT_NEAR((top + bottom) * 0.5f, 100, 12);
        } else {
            EXPECT_GE(bottom, -1);
        }
    }
}

TEST_F(UiGeometryTest, RebuiltOncePerFrameWhenDirtyAndEffectsRunInOrder) {
    auto* t = Make<Text>("t", 200, 50);
    std::vector<std::string> log;
    auto* first = t->GetSceneObject().AddComponent<Tagger>("first", &log);
    t->GetSceneObject().AddComponent<Tagger>("second", &log);
    t->SetText("abc");
    E().RunFrames(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first:12", "second:12"}));
    const uint64_t v = t->GetMeshVersion();
    E().RunFrames(3);
    EXPECT_EQ(t->GetMeshVersion(), v) << "nothing changed: nothing rebuilt";
    // Several changes in one frame: one rebuild.
    t->SetText("abcd");
    t->color = {1, 0, 0, 1};
    t->SetVerticesDirty();
    E().RunFrames(1);
    EXPECT_EQ(t->GetMeshVersion(), v + 1);
    EXPECT_EQ(t->GetMesh().GetVertex(0).color, (Color32{255, 0, 0, 255}));
    // A disabled effect is skipped; disabling it is a change.
    log.clear();
    first->SetEnabled(false);
    E().RunFrames(1);
    EXPECT_EQ(log, (std::vector<std::string>{"second:16"}));
    // So is a change of the rectangle's size.
    t->GetSceneObject().GetComponent<RectTransform>()->sizeDelta = {300, 50};
    E().RunFrames(1);
    // One step each for the new text, the disabled effect and the new size.
    EXPECT_EQ(t->GetMeshVersion(), v + 3);
}

TEST_F(UiGeometryTest, ImageShapes) {
    auto tex = std::make_shared<Texture2D>("atlas", 200, 100);
    auto sprite = std::make_shared<Sprite>("s", tex, Rect{100, 0, 100, 100});
    sprite->SetBorder({10, 20, 30, 40});
    auto* img = Make<Image>("img", 400, 300);
    img->SetSprite(sprite);
    // Simple: one quad, the sprite's half of the texture.
    const UiMesh& simple = img->GetMesh();
    ASSERT_EQ(simple.VertexCount(), 4);
    // The sprite begins at x = 100 in a texture 200 wide, so u starts at 100 / 200 = 0.5.
    EXPECT_EQ(simple.GetVertex(0).uv, (Vector2{0.5f, 0}));
    EXPECT_EQ(simple.GetVertex(2).position, (Vector3{400, 300, 0}));
    EXPECT_EQ(img->GetMainTexture(), tex);
    // Sliced: nine quads with the borders unstretched.
    img->type = Image::Type::eSliced;
    const UiMesh& sliced = img->GetMesh();
    ASSERT_EQ(sliced.VertexCount(), 36);
    EXPECT_EQ(sliced.GetVertex(2).position, (Vector3{10, 20, 0}));  // top-right of the bottom-left quad
    // The border's first two values are the left and bottom widths: u = (100 + 10) / 200 = 0.55
    // and v = 20 / 100 = 0.2, while on the screen the corner stays 10 by 20.
    EXPECT_EQ(sliced.GetVertex(2).uv, (Vector2{0.55f, 0.2f}));
    img->fillCenter = false;
    // Eight quads are left without the middle one.
    EXPECT_EQ(img->GetMesh().VertexCount(), 32);
    // Filled horizontally from the right, a third: the rightmost third with its uv.
    img->type = Image::Type::eFilled;
    img->fillMethod = Image::FillMethod::eHorizontal;
    img->fillOrigin = 1;
    img->fillAmount = 0.25f;
    const UiMesh& h = img->GetMesh();
    ASSERT_EQ(h.VertexCount(), 4);
    // A quarter of 400 is 100, so the fill starts at x = 300. That is three quarters into the
    // sprite: u = 0.5 + 0.75 * 0.5 = 0.875.
    EXPECT_EQ(h.GetVertex(0).position, (Vector3{300, 0, 0}));
    EXPECT_NEAR(h.GetVertex(0).uv.x, 0.875f, 1e-6);
    img->fillAmount = 0;
    EXPECT_EQ(img->GetMesh().VertexCount(), 0);
}

// The triangles' area of a radial fill, as a fraction of the rectangle.
double FilledFraction(const UiMesh& m, double area) {
    double sum = 0;
    for (int i = 0; i + 2 < m.IndexCount(); i += 3) {
        const Vector3 a = m.Vertices()[m.Indices()[i]].position, b = m.Vertices()[m.Indices()[i + 1]].position,
                      c = m.Vertices()[m.Indices()[i + 2]].position;
        // Half the cross product of two edges is the area. The absolute value makes the winding
        // irrelevant; triangles that overlap count twice, so an overlap shows as too large a sum.
        sum += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5;
    }
    return sum / area;
}

TEST_F(UiGeometryTest, RadialFillsCoverTheirShare) {
    auto* img = Make<Image>("img", 100, 100);
    img->type = Image::Type::eFilled;
    struct Case {
        Image::FillMethod method;
        int origin;
        float amount;
        // The expected share equals the amount in these cases because the rectangle is square:
        // half of a quarter turn about a corner, for example, cuts it along the diagonal.
        double fraction;
    };
    for (const Case& c : {Case{Image::FillMethod::eRadial360, 0, 0.25f, 0.25}, Case{Image::FillMethod::eRadial360, 2, 0.5f, 0.5},
                          Case{Image::FillMethod::eRadial360, 1, 1, 1}, Case{Image::FillMethod::eRadial180, 0, 0.5f, 0.5},
                          Case{Image::FillMethod::eRadial180, 3, 1, 1}, Case{Image::FillMethod::eRadial90, 0, 0.5f, 0.5},
                          Case{Image::FillMethod::eRadial90, 2, 1, 1}}) {
        // Reversing the direction moves the filled part but leaves its area the same.
        for (bool bClockwise : {true, false}) {
            img->fillMethod = c.method;
            img->fillOrigin = c.origin;
            img->fillAmount = c.amount;
            img->fillClockwise = bClockwise;
            SCOPED_TRACE(testing::Message() << int(c.method) << " origin " << c.origin << " amount " << c.amount);
            EXPECT_NEAR(FilledFraction(img->GetMesh(), 100 * 100), c.fraction, 1e-4);
        }
    }
    // Clockwise from the bottom a quarter turn covers the bottom-left quarter (all x <= 50).
    img->fillMethod = Image::FillMethod::eRadial360;
    img->fillOrigin = 0;
    img->fillAmount = 0.25f;
    img->fillClockwise = true;
    for (auto& v : img->GetMesh().Vertices()) EXPECT_LE(v.position.x, 50.001f);
}

TEST_F(UiGeometryTest, DrawListIsInScreenCoordinatesAndBatchesByTexture) {
    auto canvas = SceneObject::Create("canvas");
    auto a = SceneObject::Create("a", canvas.Get());
    auto* ra = a->AddComponent<RectTransform>();
    ra->anchoredPosition = {10, 20};  // centred on the screen, pivot in the middle
    ra->sizeDelta = {100, 50};
    a->AddComponent<Image>();
    auto b = SceneObject::Create("b", canvas.Get());
    b->AddComponent<RectTransform>();
    b->AddComponent<Image>();
    auto c = SceneObject::Create("c", canvas.Get());
    c->AddComponent<RectTransform>();
    auto* raw = c->AddComponent<RawImage>();
    raw->texture = std::make_shared<Texture2D>("t", 4, 4);
    auto hidden = SceneObject::Create("hidden", canvas.Get());
    hidden->AddComponent<Image>();
    hidden->SetActive(false);
    E().RunFrames(1);
    const UiDrawList list = BuildUiDrawList(E().GetScene());
    ASSERT_EQ(list.batches.size(), 2u);
    // a and b have no texture, which gives id 0, so they share a batch: two quads, 8 vertices and
    // 12 indices. c has its own texture and starts the second batch; the inactive object adds
    // nothing.
    EXPECT_EQ(list.batches[0].textureId, 0u);
    EXPECT_EQ(list.batches[0].vertices.size(), 8u);
    EXPECT_EQ(list.batches[0].indices.size(), 12u);
    EXPECT_EQ(list.batches[0].indices[6], 4u) << "indices point into the batch";
    // The screen's centre is (640, 360); adding the offset and taking off half the size puts the
    // bottom-left corner at (600, 355).
    EXPECT_EQ(list.batches[0].vertices[0].position, (Vector3{640 + 10 - 50, 360 + 20 - 25, 0}));
    EXPECT_EQ(list.batches[1].texture, raw->texture);
    EXPECT_EQ(list.VertexCount(), 12u);
}

}  // namespace
