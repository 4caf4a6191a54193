// Per-frame cost of the scene helpers against the empty frame: 1,000 animated sprites from one
// AimManager (moved on by a per-frame driver, as the scripts do), 1,000 bullets with their
// armatures and a collision pass against 50 fish, and a 64-band bar row on a playing tone.
// "Time" is the cost of one frame.   build/bench/bench_SceneHelpers
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "engine/ArmatureComponent.h"
#include "engine/Engine.h"
#include "engine/Image.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"
#include "engine/Time.h"
#include "engine/media/AudioClip.h"
#include "engine/media/AudioSource.h"
#include "scene/AimManager.h"
#include "scene/BarVisulization.h"
#include "scene/Bullet.h"

using namespace engine;

namespace {

EngineConfig Config() {
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    return cfg;
}

void BM_EmptyFrame(benchmark::State& state) {
    Engine engine(Config());
    engine.RunFrames(2);
    for (auto _ : state) engine.Tick(1.0 / 30);
}

// Calls UpdateAnim once per frame, as a hall script's per-frame handler does.
struct AnimDriver : Behaviour {
    kestrel::AimManager* manager = nullptr;
    void Update() override { manager->UpdateAnim(float(Time::GetDeltaTime())); }
};

void BM_AnimatedSprites(benchmark::State& state) {
    const int count = int(state.range(0));
    Engine engine(Config());
    auto root = SceneObject::Create("Shoal");
    root->SetActive(false);
    auto sample = SceneObject::Create("Sample", root.Get());
    sample->AddComponent<SpriteRenderer>();
    auto clip = std::make_shared<AnimationClip>("swim", 1, 12);
    clip->SetLooping(true);
    std::vector<SpriteKeyframe> keys;
    for (int k = 0; k < 12; ++k) keys.push_back({k / 12.0f, std::make_shared<Sprite>("f" + std::to_string(k), nullptr, Rect{0, 0, 64, 64})});
    clip->SetSpriteCurve({"", "SpriteRenderer", "sprite"}, std::move(keys));
    auto* manager = root->AddComponent<kestrel::AimManager>();
    manager->SetSpriteCap(count);
    manager->SetSampleGo(sample.Get());
    manager->SetClips({clip});
    root->SetActive(true);
    for (int i = 0; i < count; ++i) {
        auto fish = SceneObject::Create("fish", root.Get());
        fish->AddComponent<SpriteRenderer>();
        const int id = manager->RegAnim(fish.Get(), "swim");
        manager->SetCurFrameTime(id, float(i % 12) / 144);  // spread over the frame time
        manager->Play(id);
    }
    root->AddComponent<AnimDriver>()->manager = manager;
    engine.RunFrames(2);
    for (auto _ : state) engine.Tick(1.0 / 30);
}

// The game's collision pass: every bullet against every fish (circles), hits counted; a bullet
// near the edge goes back to the other side so that the row stays full.
struct CollisionPass : Behaviour {
    std::vector<SceneObject*> bullets;
    std::vector<Vector3> fish;
    long hits = 0;
    void Update() override {
        for (SceneObject* b : bullets) {
            Vector3& p = b->GetTransform().localPosition;
            for (const Vector3& f : fish) {
                const float dx = p.x - f.x, dy = p.y - f.y;
                if (dx * dx + dy * dy < 0.09f) ++hits;
            }
            if (p.x > 6) p.x = -6;
        }
    }
};

void BM_Bullets(benchmark::State& state) {
    const int count = int(state.range(0));
    Engine engine(Config());
    auto data = std::make_shared<SkeletonData>("bench_bullet");
    data->AddAnimation("idle", 0.5f);
    ArmatureFactory::AddSkeletonData(data);
    auto pass = SceneObject::Create("Collisions");
    auto* collisions = pass->AddComponent<CollisionPass>();
    for (int i = 0; i < 50; ++i) collisions->fish.push_back({float(i % 10) - 5, float(i / 10) - 2.5f, 0});
    for (int i = 0; i < count; ++i) {
        ArmatureComponent* armature = ArmatureFactory::BuildArmatureComponent("bench_bullet");
        SceneObject& o = armature->GetSceneObject();
        o.GetTransform().localPosition = {float(i % 100) * 0.12f - 6, float(i / 100) * 0.6f - 3, 0};
        o.AddComponent<kestrel::Bullet>()->Init("", 0.1f * float(i % 7), 0.05f);
        collisions->bullets.push_back(&o);
    }
    engine.RunFrames(2);
    for (auto _ : state) engine.Tick(1.0 / 30);
    benchmark::DoNotOptimize(collisions->hits);
    ArmatureFactory::Clear();
}

void BM_BarRow(benchmark::State& state) {
    const int bands = int(state.range(0));
    Engine engine(Config());
    const int rate = 44100;
    std::vector<float> samples(rate);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 3000.0 * double(i) / rate));
    auto speaker = SceneObject::Create("Speaker");
    auto* source = speaker->AddComponent<media::AudioSource>();
    source->SetClip(media::AudioClip::Create("tone", 1, rate, std::move(samples)));
    source->loop = true;
    source->Play();
    auto row = SceneObject::Create("Row");
    auto* bars = row->AddComponent<kestrel::BarVisulization>();
    bars->sampleLen = bands;
    for (int i = 0; i < bands; ++i) bars->imgs.emplace_back(SceneObject::Create("bar", row.Get())->AddComponent<Image>());
    bars->SetAudio(source);
    engine.RunFrames(2);
    for (auto _ : state) engine.Tick(1.0 / 30);
}

}  // namespace

BENCHMARK(BM_EmptyFrame);
BENCHMARK(BM_AnimatedSprites)->Arg(1000);
BENCHMARK(BM_Bullets)->Arg(1000);
BENCHMARK(BM_BarRow)->Arg(64);
