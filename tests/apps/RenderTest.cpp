// The renderer off-screen (SDL's software renderer, no display): draw order and batching of the
// UI tree, what lands in the picture, the PNG files, and the window's input mapping fed with
// made-up SDL events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PngImage.h"
#include "Renderer.h"
#include "DrawList.h"
#include "WindowInput.h"
#include "engine/Application.h"
#include "engine/BaseRaycaster.h"
#include "engine/Button.h"
#include "engine/EventSystem.h"
#include "engine/Image.h"
#include "engine/InputField.h"
#include "engine/RawImage.h"
#include "engine/RectTransform.h"
#include "engine/ScrollRect.h"
#include "engine/Slider.h"
#include "engine/Toggle.h"
#include "engine/Gui.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "engine/Text.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

class RenderTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_canvas = SceneObject::Create("Canvas");
        m_canvas->AddComponent<GraphicRaycaster>();
    }
    // An image centred at (x, y) of the screen (origin bottom left), w x h pixels.
    Image* Box(const std::string& name, float x, float y, float w, float h, Color c, SceneObject* parent = nullptr) {
        auto o = SceneObject::Create(name, parent ? parent : m_canvas.Get());
        auto* rt = o->AddComponent<RectTransform>();
        const Rect pr = RectTransform::ScreenRectOf(*o->GetParent());
        rt->sizeDelta = {w, h};
        rt->anchoredPosition = {x - pr.Center().x, y - pr.Center().y};
        auto* image = o->AddComponent<Image>();
        image->color = c;
        return image;
    }
    // A texture of w x h pixels of one colour, set as a script would (SetPixels32).
    static std::shared_ptr<Texture2D> Solid(const std::string& name, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        auto t = std::make_shared<Texture2D>(name, w, h);
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = a;
        }
        t->SetPixels32(px.data(), px.size());
        return t;
    }
    render::RgbaImage Draw(render::Renderer& r) {
        r.Draw(E());
        render::RgbaImage picture;
        std::string error;
        EXPECT_TRUE(r.ReadPixels(picture, error)) << error;
        return picture;
    }
    std::unique_ptr<render::Renderer> Offscreen() {
        std::string error;
        auto r = render::Renderer::Offscreen(E().GetAppState().screenWidth, E().GetAppState().screenHeight, error);
        EXPECT_TRUE(r) << error;
        return r;
    }
    // The picture's pixel at screen point (x, y), origin bottom left as the engine counts.
    static std::vector<int> Pixel(const render::RgbaImage& p, int x, int y) {
        const uint8_t* px = p.At(x, p.height - 1 - y);
        return {px[0], px[1], px[2]};
    }
    Ref<SceneObject> m_canvas;
};

TEST_F(RenderTest, PictureShowsTreeOrderColoursAlphaAndTextures) {
    Box("back", 640, 360, 400, 200, {1, 0, 0, 1});
    Box("front", 640, 360, 100, 100, {0, 0, 1, 0.5f});  // half see-through over red
    auto* sprite = Box("sprite", 200, 200, 64, 64, {1, 1, 1, 1});
    // A 2 x 1 atlas: left texel green, right texel white; the sprite shows the left one only.
    auto atlas = std::make_shared<Texture2D>("atlas", 2, 1);
    const uint8_t px[] = {0, 255, 0, 255, 255, 255, 255, 255};
    atlas->SetPixels32(px, sizeof px);
    sprite->SetSprite(std::make_shared<Sprite>("left", atlas, Rect{0, 0, 1, 1}));
    Box("hidden", 1000, 600, 50, 50, {1, 1, 1, 1})->GetSceneObject().SetActive(false);
    Box("off", 1000, 500, 50, 50, {1, 1, 1, 1})->SetEnabled(false);

    auto r = Offscreen();
    const auto picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 500, 360), (std::vector<int>{255, 0, 0}));
    const auto mixed = Pixel(picture, 640, 360);
    EXPECT_NEAR(mixed[0], 128, 2);
    EXPECT_NEAR(mixed[2], 128, 2);
    EXPECT_EQ(Pixel(picture, 200, 200), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(Pixel(picture, 1000, 600), (std::vector<int>{0, 0, 0}));  // inactive: not drawn
    EXPECT_EQ(Pixel(picture, 1000, 500), (std::vector<int>{0, 0, 0}));  // disabled: not drawn
    EXPECT_EQ(Pixel(picture, 10, 10), (std::vector<int>{0, 0, 0}));

    // A run-time texture drawn again after Apply shows its new pixels.
    auto raw = SceneObject::Create("raw", m_canvas.Get());
    raw->AddComponent<RectTransform>()->sizeDelta = {40, 40};
    auto* rawImage = raw->AddComponent<RawImage>();
    rawImage->texture = Solid("video", 4, 4, 255, 255, 0);
    EXPECT_EQ(Pixel(Draw(*r), 640, 360), (std::vector<int>{255, 255, 0}));
    const auto cyan = Solid("cyan", 4, 4, 0, 255, 255);
    rawImage->texture->SetPixels32(cyan->GetPixels32().data(), cyan->GetPixels32().size());
    EXPECT_EQ(Pixel(Draw(*r), 640, 360), (std::vector<int>{255, 255, 0}));  // not applied yet
    rawImage->texture->Apply();
    EXPECT_EQ(Pixel(Draw(*r), 640, 360), (std::vector<int>{0, 255, 255}));
}

// A picture-sized texture over the whole picture (a video frame): SDL's software rasterizer
// overflows on triangles this large and read outside the texture (a crash, or noise over the
// lower-right half). Each quarter of the texture lands in its quarter of the picture, the
// texture's first row (the engine counts rows from the bottom) at the bottom.
TEST_F(RenderTest, APictureSizedTextureLandsWholeAndTheRightWayUp) {
    const int w = E().GetAppState().screenWidth, h = E().GetAppState().screenHeight;
    const uint8_t quarter[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};  // bl, br, tl, tr
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& c = quarter[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    auto frame = std::make_shared<Texture2D>("frame", w, h);
    frame->SetPixels32(px.data(), px.size());
    auto raw = SceneObject::Create("video", m_canvas.Get());
    raw->AddComponent<RectTransform>()->sizeDelta = {float(w), float(h)};
    raw->AddComponent<RawImage>()->texture = frame;

    auto r = Offscreen();
    const auto picture = Draw(*r);
    const int points[][2] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4},
                             {2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}, {w / 2 + 40, h / 2 - 40}};
    int off = 0;
    for (const auto& [x, y] : points) {
        const auto& c = quarter[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
        EXPECT_EQ(Pixel(picture, x, y), (std::vector<int>{c[0], c[1], c[2]})) << "at " << x << ", " << y;
    }
    // Every pixel is one of the four colours: nothing read from outside the texture.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = Pixel(picture, x, y);
            const auto& c = quarter[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            off += p != std::vector<int>{c[0], c[1], c[2]};
        }
    EXPECT_LE(off, (w + h) * 2) << "pixels off (a column or row at the quarters' seams may sample its neighbour)";
}

// What lies below a scroll view is drawn inside its viewport only (and inside every outer one);
// a textured image cut on the edge keeps its texture where it is seen; no draw call is added.
TEST_F(RenderTest, ScrollViewsClipWhatLiesBelowThem) {
    auto* view = Box("view", 640, 360, 200, 100, {0, 0, 1, 1});
    view->GetSceneObject().AddComponent<ScrollRect>()->content = "content";
    Box("content", 640, 360, 400, 300, {1, 0, 0, 1}, &view->GetSceneObject());
    // A 2 x 1 atlas (green | white) over the viewport's left edge: only its white half shows.
    auto atlas = std::make_shared<Texture2D>("atlas", 2, 1);
    const uint8_t px[] = {0, 255, 0, 255, 255, 255, 255, 255};
    atlas->SetPixels32(px, sizeof px);
    auto* edge = Box("edge", 540, 330, 200, 20, {1, 1, 1, 1}, &view->GetSceneObject());
    edge->SetSprite(std::make_shared<Sprite>("both", atlas, Rect{0, 0, 2, 1}));
    // A scroll view inside the first, wider than it: clipped by both.
    auto* inner = Box("inner", 640, 400, 600, 40, {0, 1, 1, 1}, &view->GetSceneObject());
    inner->GetSceneObject().AddComponent<ScrollRect>();
    Box("wide", 640, 400, 600, 40, {1, 0, 1, 1}, &inner->GetSceneObject());

    auto r = Offscreen();
    const auto picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 640, 360), (std::vector<int>{255, 0, 0}));  // content in the view
    EXPECT_EQ(Pixel(picture, 520, 360), (std::vector<int>{0, 0, 0}));    // content beyond it: cut
    EXPECT_EQ(Pixel(picture, 640, 460), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Pixel(picture, 560, 330), (std::vector<int>{255, 255, 255}));  // white half, inside
    EXPECT_EQ(Pixel(picture, 520, 330), (std::vector<int>{0, 0, 0}));        // green half, outside
    EXPECT_EQ(Pixel(picture, 700, 400), (std::vector<int>{255, 0, 255}));    // inner, inside both
    EXPECT_EQ(Pixel(picture, 720, 412), (std::vector<int>{0, 0, 0}));        // above the outer view
    EXPECT_EQ(Pixel(picture, 760, 400), (std::vector<int>{0, 0, 0}));        // beside the outer view
    EXPECT_EQ(r->DrawCalls(), 2);  // plain colour and the atlas: clipping adds none
}

// A slider stretches its fill to its value and anchors its handle there; a toggle shows its check
// mark only while on.
TEST_F(RenderTest, SlidersAndTogglesShowTheirValue) {
    auto* track = Box("slider", 640, 360, 400, 20, {0.2f, 0.2f, 0.2f, 1});
    auto* slider = track->GetSceneObject().AddComponent<Slider>();
    auto area = SceneObject::Create("Fill Area", &track->GetSceneObject());
    auto* art = area->AddComponent<RectTransform>();
    art->anchorMin = {0, 0};
    art->anchorMax = {1, 1};
    auto fill = SceneObject::Create("Fill", area.Get());
    auto* frt = fill->AddComponent<RectTransform>();
    frt->anchorMin = {0, 0};
    frt->anchorMax = {1, 1};
    fill->AddComponent<Image>()->color = {0, 1, 0, 1};
    auto handleArea = SceneObject::Create("Handle Slide Area", &track->GetSceneObject());
    auto* hart = handleArea->AddComponent<RectTransform>();
    hart->anchorMin = {0, 0};
    hart->anchorMax = {1, 1};
    auto handle = SceneObject::Create("Handle", handleArea.Get());
    auto* hrt = handle->AddComponent<RectTransform>();
    hrt->anchorMin = {0, 0};
    hrt->anchorMax = {0, 1};
    hrt->sizeDelta = {10, 0};
    handle->AddComponent<Image>()->color = {1, 1, 1, 1};
    E().RunFrames(1);

    auto r = Offscreen();
    slider->SetValue(0.5f);
    auto picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 500, 360), (std::vector<int>{0, 255, 0}));    // a quarter: filled
    EXPECT_EQ(Pixel(picture, 780, 360), (std::vector<int>{51, 51, 51}));   // three quarters: track
    EXPECT_EQ(Pixel(picture, 640, 360), (std::vector<int>{255, 255, 255}));  // the handle at the value
    slider->SetValue(1);
    picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 780, 360), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(Pixel(picture, 500, 360), (std::vector<int>{0, 255, 0}));
    slider->SetValue(0);
    picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 500, 360), (std::vector<int>{51, 51, 51}));

    auto* box = Box("toggle", 200, 200, 40, 40, {0, 0, 1, 1});
    auto* toggle = box->GetSceneObject().AddComponent<Toggle>();
    auto* back = Box("Background", 200, 200, 30, 30, {0, 0, 0.5f, 1}, &box->GetSceneObject());
    Box("Checkmark", 200, 200, 20, 20, {1, 1, 0, 1}, &back->GetSceneObject());
    E().RunFrames(1);
    EXPECT_EQ(Pixel(Draw(*r), 200, 200), (std::vector<int>{255, 255, 0}));  // on by default
    E().GetEventSystem().Click({200, 200});
    EXPECT_FALSE(toggle->GetIsOn());
    EXPECT_EQ(Pixel(Draw(*r), 200, 200), (std::vector<int>{0, 0, 128}));
    toggle->SetIsOnWithoutNotify(true);
    EXPECT_EQ(Pixel(Draw(*r), 200, 200), (std::vector<int>{255, 255, 0}));
}

// The immediate-mode GUI is drawn over the whole UI: boxes behind their text, texts in the
// default font.
TEST_F(RenderTest, GuiControlsAreDrawnOverTheUi) {
    Box("back", 640, 360, 1280, 720, {1, 1, 1, 1});
    auto& gui = E().GetGui();
    gui.BeginPass();
    GUI::Box({100, 100, 200, 50}, "");
    GUIStyle label = GUI::LabelStyle();
    label.textColor = {1, 0, 0, 1};
    label.fontSize = 30;
    GUI::Label({400, 100, 400, 50}, "fps: 60", label);
    gui.EndPass();

    auto r = Offscreen();
    const auto picture = Draw(*r);
    // Box: 20 grey at alpha 160 over white; the GUI counts y from the top.
    const auto box = Pixel(picture, 200, 720 - 125);
    EXPECT_NEAR(box[0], (20 * 160 + 255 * 95) / 255, 2);
    EXPECT_EQ(Pixel(picture, 200, 720 - 175), (std::vector<int>{255, 255, 255}));  // below the box
    int red = 0;
    for (int y = 720 - 150; y < 720 - 100; ++y)
        for (int x = 400; x < 800; ++x) {
            const auto p = Pixel(picture, x, y);
            red += p[0] > 200 && p[1] < 60 && p[2] < 60;
        }
    EXPECT_GT(red, 100) << "the label's glyphs";
}

TEST_F(RenderTest, RaycasterSortingOrderPutsItsTreeOnTop) {
    auto overlay = SceneObject::Create("Overlay");
    overlay->AddComponent<GraphicRaycaster>()->sortingOrder = 5;
    Box("over", 640, 360, 100, 100, {0, 1, 0, 1}, overlay.Get());
    Box("under", 640, 360, 200, 200, {1, 0, 0, 1});  // later in the scene, lower order
    auto r = Offscreen();
    const auto picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 640, 360), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(Pixel(picture, 560, 360), (std::vector<int>{255, 0, 0}));
    // What is seen on top is what the pointer reaches.
    EXPECT_EQ(E().GetEventSystem().ObjectAt({640, 360}), overlay->Find("over"));
}

// Images of a few atlases: as many draw calls as textures where they lie apart, and painter's
// order kept where images of different atlases overlap.
TEST_F(RenderTest, BatchesByTextureWithoutChangingThePicture) {
    std::vector<std::shared_ptr<Texture2D>> atlases = {Solid("a", 8, 8, 255, 0, 0), Solid("b", 8, 8, 0, 255, 0),
                                                       Solid("c", 8, 8, 0, 0, 255)};
    struct Case {
        const char* name;
        int images;
        float step;  // distance between neighbours; below the size they overlap
        size_t batches;
    };
    const Case cases[] = {
        {"1,000 apart, three atlases interleaved", 1000, 12, 3},
        {"a stack of three, each over the last", 3, 0, 3},
        {"six in one spot, a b c a b c", 6, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyImmediate(m_canvas.Get());
        m_canvas = SceneObject::Create("Canvas");
        m_canvas->AddComponent<GraphicRaycaster>();
        for (int i = 0; i < c.images; ++i) {
            const float x = 20 + float(i % 100) * c.step, y = 20 + float(i / 100) * c.step;
            Box("i" + std::to_string(i), x, y, 10, 10, {1, 1, 1, 1})->SetSprite(
                std::make_shared<Sprite>("s", atlases[size_t(i) % 3], Rect{0, 0, 8, 8}));
        }
        auto r = Offscreen();
        const auto picture = Draw(*r);
        EXPECT_EQ(r->LastList().GraphicCount(), c.images);
        EXPECT_EQ(r->LastList().Batches().size(), c.batches);
        EXPECT_EQ(r->DrawCalls(), int(c.batches));
        // The last image drawn at the first spot is the one on top there.
        const int top = c.step == 0 ? c.images - 1 : 0;
        std::vector<int> want(3, 0);
        want[size_t(top % 3)] = 255;
        EXPECT_EQ(Pixel(picture, 20, 20), want);
    }
}

TEST_F(RenderTest, PictureScalesToItsSize) {
    Box("left half", 320, 360, 640, 720, {1, 1, 1, 1});
    std::string error;
    auto r = render::Renderer::Offscreen(320, 180, error);
    ASSERT_TRUE(r) << error;
    const auto picture = Draw(*r);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(Pixel(picture, 100, 90), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(Pixel(picture, 220, 90), (std::vector<int>{0, 0, 0}));
}

TEST_F(RenderTest, PngFilesRoundTripAndBadBytesAreRefused) {
    render::RgbaImage image{3, 2, {}};
    for (int i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {uint8_t(i * 40), uint8_t(255 - i), 7, uint8_t(100 + i)});
    const std::string file = (m_root / "shot.png").string();
    std::string error;
    ASSERT_TRUE(render::WritePngFile(file, image, error)) << error;
    render::RgbaImage back;
    ASSERT_TRUE(render::ReadPngFile(file, back, error)) << error;
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_FALSE(std::filesystem::exists(file + ".part" + std::to_string(getpid())));

    const std::string bytes = kestrel::test::ReadFileBytes(file);
    for (const std::string& bad : {std::string("not a png"), bytes.substr(0, bytes.size() / 2), std::string()}) {
        render::RgbaImage out;
        EXPECT_FALSE(render::DecodePng(bad, out, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(render::WritePngFile((m_root / "no" / "such" / "dir.png").string(), image, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// The texture of a sprite from a bundle is its PNG file, decoded when first drawn; a texture
// that cannot be decoded draws as plain colour instead of failing the frame.
TEST_F(RenderTest, PngTexturesAreDecodedAndBrokenOnesDrawAsColour) {
    render::RgbaImage blue{1, 1, {0, 0, 255, 255}};
    const std::string file = (m_root / "blue.png").string();
    std::string error;
    ASSERT_TRUE(render::WritePngFile(file, blue, error)) << error;
    auto texture = Texture2D::FromPng("blue", kestrel::test::ReadFileBytes(file), &error);
    ASSERT_TRUE(texture) << error;
    Box("png", 300, 300, 50, 50, {1, 1, 1, 1})->SetSprite(std::make_shared<Sprite>("blue", texture, Rect{0, 0, 1, 1}));
    auto broken = std::make_shared<Texture2D>("broken", 4, 4, std::string("\x89PNG garbage"));
    Box("broken", 600, 300, 50, 50, {1, 0.5f, 0, 1})->SetSprite(std::make_shared<Sprite>("broken", broken, Rect{0, 0, 4, 4}));
    auto r = Offscreen();
    const auto picture = Draw(*r);
    EXPECT_EQ(Pixel(picture, 300, 300), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(Pixel(picture, 600, 300), (std::vector<int>{255, 128, 0}));
}

// A button's state tints its own graphics as the pointer hovers, presses and leaves; a child's
// graphic (its label) keeps its colour, and the scene's colours never change.
TEST_F(RenderTest, ButtonStatesTintTheirGraphic) {
    auto* image = Box("button", 640, 360, 200, 100, {1, 1, 1, 1});
    auto* button = image->GetSceneObject().AddComponent<Button>();
    Box("label", 640, 360, 20, 20, {1, 1, 1, 1}, &image->GetSceneObject());
    auto& events = E().GetEventSystem();
    auto r = Offscreen();
    struct Step {
        const char* what;
        std::function<void()> act;
        Selectable::State state;
        int grey;  // the button's pixel, every channel (the disabled tint is half see-through: over black)
    };
    const Step steps[] = {
        {"normal", [] {}, Selectable::State::eNormal, 255},
        {"hovered", [&] { events.PointerMove({600, 360}); }, Selectable::State::eHighlighted, 245},
        {"pressed", [&] { events.PointerDown({600, 360}); }, Selectable::State::ePressed, 199},
        {"held, pointer outside", [&] { events.PointerMove({100, 100}); }, Selectable::State::eNormal, 255},
        {"back in", [&] { events.PointerMove({600, 360}); }, Selectable::State::ePressed, 199},
        {"released", [&] { events.PointerUp({600, 360}); }, Selectable::State::eHighlighted, 245},
        {"not interactable", [&] { button->interactable = false; }, Selectable::State::eDisabled, 100},
        {"no transition", [&] { button->transition = Selectable::Transition::eNone; }, Selectable::State::eDisabled, 255},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(button->GetState(), step.state);
        const auto picture = Draw(*r);
        const int g = Pixel(picture, 600, 360)[0];
        EXPECT_NEAR(g, step.grey, 1);
        EXPECT_EQ(Pixel(picture, 640, 360), (std::vector<int>{255, 255, 255}));  // the label
        EXPECT_EQ(image->color, (Color{1, 1, 1, 1}));
    }
}

// Texts are drawn from their glyph geometry; the focused field's caret blinks after its last
// character (half of each second), and at the start of an empty field.
TEST_F(RenderTest, TextsAndTheFocusedFieldsCaretAreDrawn) {
    auto* back = Box("field", 640, 360, 400, 40, {0, 0, 0.5f, 1});
    auto& o = back->GetSceneObject();
    auto* field = o.AddComponent<InputField>();
    auto label = SceneObject::Create("Text", &o);
    label->AddComponent<RectTransform>()->sizeDelta = {400, 40};
    auto* text = label->AddComponent<Text>();
    text->fontSize = 20;
    text->alignment = TextAnchor::eMiddleLeft;
    auto r = Offscreen();
    // The rightmost bright column on the field's middle row, -1 when none.
    auto rightmost = [&] {
        const auto picture = Draw(*r);
        for (int x = 840; x >= 440; --x)
            if (Pixel(picture, x, 360)[0] > 128) return x;
        return -1;
    };
    E().RunFrames(1);
    EXPECT_EQ(rightmost(), -1);  // nothing typed, not focused: no caret
    E().GetEventSystem().Click({640, 360});
    E().RunSeconds(1.0 - E().GetClock().GetUnscaledTime() + 0.1);  // the first half of a second
    EXPECT_NEAR(rightmost(), 440, 2);                                 // empty: at the start
    ASSERT_TRUE(field->TypeText("Kes\xE4\xBD\xA0"));                  // "Kes你"
    E().RunFrames(1);
    const int withCaret = rightmost();
    E().RunSeconds(0.5);
    const int glyphsOnly = rightmost();
    EXPECT_GT(glyphsOnly, 460);  // the glyphs are drawn
    EXPECT_GE(withCaret - glyphsOnly, 1);
    EXPECT_LE(withCaret - glyphsOnly, 5);
}

class WindowInputTest : public RenderTest {
protected:
    bool Send(SDL_Event e) { return m_input.Deliver(e, E()); }
    static SDL_Event Mouse(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
        }
        return e;
    }
    static SDL_Event Window(Uint8 what, int w = 0, int h = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.data1 = w;
        e.window.data2 = h;
        return e;
    }
    render::WindowInput m_input;
};

TEST_F(WindowInputTest, MouseAndTouchBecomePointersInScreenPixels) {
    m_input.SetWindowSize(1280, 720);
    auto* button = Box("button", 200, 100, 100, 50, {1, 1, 1, 1})->GetSceneObject().AddComponent<Button>();
    int clicks = 0;
    button->OnClick().AddListener([&] { ++clicks; });
    // Window y = 620 is screen y = 100 (the window counts from the top).
    Send(Mouse(SDL_MOUSEBUTTONDOWN, 200, 620));
    Send(Mouse(SDL_MOUSEBUTTONUP, 200, 620));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(E().GetEventSystem().GetPointerPosition(), (Vector2{200, 100}));
    SDL_Event right = Mouse(SDL_MOUSEBUTTONDOWN, 200, 620);
    right.button.button = SDL_BUTTON_RIGHT;
    EXPECT_FALSE(Send(right));  // only the left button presses

    // A window half the screen's size: its points count double.
    m_input.SetWindowSize(640, 360);
    Send(Mouse(SDL_MOUSEBUTTONDOWN, 100, 310));
    Send(Mouse(SDL_MOUSEBUTTONUP, 100, 310));
    EXPECT_EQ(clicks, 2);

    // Two fingers: pointers 1 and 2; the first lifted frees its number for the next finger.
    SDL_Event f{};
    f.type = SDL_FINGERDOWN;
    f.tfinger.fingerId = 77;
    f.tfinger.x = 200.0f / 1280;
    f.tfinger.y = 1 - 100.0f / 720;
    Send(f);
    EXPECT_TRUE(E().GetEventSystem().IsPointerPressed(1));
    f.tfinger.fingerId = 78;
    Send(f);
    EXPECT_TRUE(E().GetEventSystem().IsPointerPressed(2));
    f.type = SDL_FINGERUP;
    f.tfinger.fingerId = 77;
    Send(f);
    EXPECT_EQ(clicks, 3);
    EXPECT_FALSE(E().GetEventSystem().IsPointerPressed(1));
    f.type = SDL_FINGERDOWN;
    f.tfinger.fingerId = 79;
    Send(f);
    EXPECT_TRUE(E().GetEventSystem().IsPointerPressed(1));
}

TEST_F(WindowInputTest, TextKeysResizeAndClose) {
    m_input.SetWindowSize(1280, 720);
    auto* field = Box("field", 640, 360, 200, 40, {1, 1, 1, 1})->GetSceneObject().AddComponent<InputField>();
    std::vector<std::string> ended;
    field->OnEndEdit().AddListener([&](std::string v) { ended.push_back(v); });
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::snprintf(text.text.text, sizeof text.text.text, "%s", "\xE4\xBD\xA0\xE5\xA5\xBD");  // 你好
    EXPECT_FALSE(Send(text));  // no field focused
    Send(Mouse(SDL_MOUSEBUTTONDOWN, 640, 360));
    Send(Mouse(SDL_MOUSEBUTTONUP, 640, 360));
    EXPECT_TRUE(Send(text));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_BACKSPACE;
    EXPECT_TRUE(Send(key));
    EXPECT_EQ(field->GetText(), "\xE4\xBD\xA0");
    key.key.keysym.sym = SDLK_RETURN;
    EXPECT_TRUE(Send(key));
    EXPECT_EQ(ended, std::vector<std::string>{"\xE4\xBD\xA0"});
    EXPECT_FALSE(Send(text));  // the edit ended

    EXPECT_TRUE(Send(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600)));
    EXPECT_EQ(Screen::GetWidth(), 800);
    EXPECT_EQ(Screen::GetHeight(), 600);
    EXPECT_FALSE(Send(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600)));  // no change

    EXPECT_FALSE(Application::IsQuitRequested());
    EXPECT_TRUE(Send(Window(SDL_WINDOWEVENT_CLOSE)));
    EXPECT_TRUE(Application::IsQuitRequested());
    EXPECT_EQ(Application::GetQuitCode(), 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(Send(quit));  // the one close is enough
    EXPECT_TRUE(m_input.IsCloseRequested());
}

}  // namespace
