// UI geometry rebuild per frame: 200 texts of 40 characters (Latin and Chinese), each marked
// dirty every frame, with and without the text effects (TextSpacing then FontGradient).
// "Time" is one frame's rebuild of all 200.   build/bench/bench_UiGeometry
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Text.h"
#include "engine/UiGeometry.h"
#include "ui/FontGradient.h"
#include "ui/TextSpacing.h"

using namespace engine;

namespace {

void Rebuild(benchmark::State& state, bool bEffects) {
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    Engine engine(cfg);
    std::vector<Text*> texts;
    const std::string forty = "Kestrel hall 游戏大厅 lobby 42 0123456789abc";  // 40 characters
    auto root = SceneObject::Create("canvas");
    for (int i = 0; i < 200; ++i) {
        auto go = SceneObject::Create("t" + std::to_string(i), root.Get());
        go->AddComponent<RectTransform>()->sizeDelta = {800, 40};
        auto* t = go->AddComponent<Text>();
        t->fontSize = 22;
        t->SetText(forty);
        if (bEffects) {
            go->AddComponent<kestrel::TextSpacing>()->_textSpacing = 2;
            go->AddComponent<kestrel::FontGradient>();
        }
        texts.push_back(t);
    }
    engine.RunFrames(1);  // glyphs rasterised once, outside the measure
    int64_t vertices = 0;
    for (auto _ : state) {
        for (Text* t : texts) t->SetVerticesDirty();
        const int rebuilt = engine.GetUiGeometry().RebuildDirty();
        benchmark::DoNotOptimize(rebuilt);
        vertices += texts.front()->GetMesh().VertexCount();
    }
    state.counters["vertices_per_text"] = double(vertices) / double(state.iterations());
}

void BM_RebuildTexts(benchmark::State& state) { Rebuild(state, false); }
void BM_RebuildTextsWithSpacingAndGradient(benchmark::State& state) { Rebuild(state, true); }
BENCHMARK(BM_RebuildTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildTextsWithSpacingAndGradient)->Unit(benchmark::kMicrosecond);

}  // namespace
