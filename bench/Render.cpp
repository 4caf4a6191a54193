// The cost of a frame that draws the UI, against the headless frame that draws nothing.
//   build/bench/bench_Render                     (the window rows are skipped without a display)
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/bench_Render     (all rows)
//
// Scenes: "panel" is the demo's panel (examples/demo, DemoPanel.prefab) over a full-screen
// background, as the demo hall shows it; "many" is 1,000 images of 24 x 24 pixels from three
// atlases, lying apart in a grid, and 200 texts of 20 characters (Chinese and Latin) over them.
// Targets: "headless" ticks the engine only (the frame the host runs without a window);
// "offscreen" ticks and draws with SDL's software renderer into a picture in memory (what
// --screenshot draws); "window" ticks, draws and shows the frame in an SDL window. "Time" is
// one frame; the counters are the draw calls and graphics of the frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "Renderer.h"
#include "Window.h"
#include "engine/BaseRaycaster.h"
#include "engine/Engine.h"
#include "engine/Image.h"
#include "engine/Prefab.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "engine/Text.h"

using namespace engine;

namespace {

enum Target { eHeadless, eOffscreen, eWindow };
enum SceneKind { ePanel, eMany };

RectTransform* Place(SceneObject& o, float x, float y, float w, float h) {
    auto* rt = o.AddComponent<RectTransform>();
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0, 0};
    rt->anchoredPosition = {x, y};
    rt->sizeDelta = {w, h};
    return rt;
}

std::shared_ptr<Texture2D> Atlas(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    auto t = std::make_shared<Texture2D>(name, 256, 256);
    std::vector<uint8_t> px(256 * 256 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    t->SetPixels32(px.data(), px.size());
    return t;
}

void BuildPanel(SceneObject& canvas) {
    auto back = SceneObject::Create("Background", &canvas);
    Place(*back, 0, 0, 1280, 720);
    back->AddComponent<Image>()->color = {0.08f, 0.1f, 0.14f, 1};
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/hall/bundles/demo_ui_plat/DemoPanel.prefab");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto prefab = Prefab::FromJson("DemoPanel", text.str(), &error);
    if (!prefab) throw std::runtime_error("DemoPanel.prefab: " + error);
    prefab->Instantiate(&canvas);
}

void BuildMany(SceneObject& canvas) {
    const std::shared_ptr<Texture2D> atlases[] = {Atlas("a", 200, 60, 60), Atlas("b", 60, 200, 60), Atlas("c", 60, 60, 200)};
    for (int i = 0; i < 1000; ++i) {
        auto o = SceneObject::Create("i" + std::to_string(i), &canvas);
        Place(*o, float(i % 40) * 32 + 4, float(i / 40) * 28 + 4, 24, 24);
        auto& atlas = atlases[i % 3];
        const float cell = float((i / 3) % 64);
        o->AddComponent<Image>()->SetSprite(
            std::make_shared<Sprite>("s", atlas, Rect{std::fmod(cell, 8.0f) * 32, std::floor(cell / 8) * 32, 24, 24}));
    }
    for (int i = 0; i < 200; ++i) {
        auto o = SceneObject::Create("t" + std::to_string(i), &canvas);
        Place(*o, float(i % 4) * 320, float(i / 4) * 14, 320, 14);
        auto* t = o->AddComponent<Text>();
        t->fontSize = 12;
        t->SetText("Kestrel 大厅 frame " + std::to_string(1000 + i) + " 好");  // 20 characters
    }
}

void Frame(benchmark::State& state, SceneKind kind, Target target) {
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    Engine engine(cfg);
    auto canvas = SceneObject::Create("Canvas");
    canvas->AddComponent<GraphicRaycaster>();
    if (kind == ePanel) BuildPanel(*canvas);
    else BuildMany(*canvas);

    std::unique_ptr<render::Window> window;
    std::unique_ptr<render::Renderer> renderer;
    std::string error;
    if (target == eWindow) {
        window = render::Window::Open("Kestrel bench", 1280, 720, error);
        if (window) renderer = render::Renderer::ForWindow(window->Handle(), error);
    } else if (target == eOffscreen) {
        renderer = render::Renderer::Offscreen(1280, 720, error);
    }
    if (target != eHeadless && !renderer) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto frame = [&] {
        if (window) window->PumpEvents(engine);
        engine.Tick(1.0 / 30);
        if (renderer) {
            renderer->Draw(engine);
            renderer->Present();
        }
    };
    for (int i = 0; i < 3; ++i) frame();  // starts done, geometry built, textures uploaded
    for (auto _ : state) frame();
    state.counters["draw_calls"] = renderer ? renderer->DrawCalls() : 0;
    state.counters["graphics"] = renderer ? renderer->LastList().GraphicCount() : 0;
}

void BM_Frame_Panel_Headless(benchmark::State& s) { Frame(s, ePanel, eHeadless); }
void BM_Frame_Panel_Offscreen(benchmark::State& s) { Frame(s, ePanel, eOffscreen); }
void BM_Frame_Panel_Window(benchmark::State& s) { Frame(s, ePanel, eWindow); }
void BM_Frame_Many_Headless(benchmark::State& s) { Frame(s, eMany, eHeadless); }
void BM_Frame_Many_Offscreen(benchmark::State& s) { Frame(s, eMany, eOffscreen); }
void BM_Frame_Many_Window(benchmark::State& s) { Frame(s, eMany, eWindow); }

}  // namespace

BENCHMARK(BM_Frame_Panel_Headless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Panel_Offscreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Panel_Window)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Many_Headless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Many_Offscreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Many_Window)->Unit(benchmark::kMicrosecond);
