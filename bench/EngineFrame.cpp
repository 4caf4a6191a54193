// The cost of one engine frame with many live behaviours and many waiting routines.
// "Time" is the cost of one frame.   build/bench/bench_EngineFrame
#include <benchmark/benchmark.h>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"

using namespace engine;

namespace {

struct Ticking : Behaviour {
    int frames = 0;
    void Update() override { ++frames; }
};

struct Idle : Behaviour {};  // overrides no per-frame step

Routine WaitLong() {
    for (;;) co_await WaitForSeconds(1e9);
}

Routine WaitForFlag(const bool* flag) { co_await WaitUntil([flag] { return *flag; }); }

enum Routines { eTimers, ePredicates };

void Frame(benchmark::State& state, bool bTicking, Routines routines) {
    const int behaviours = static_cast<int>(state.range(0));
    const int waiting = static_cast<int>(state.range(1));
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    Engine engine(cfg);
    bool flag = false;
    auto root = SceneObject::Create("Root");
    Behaviour* owner = root->AddComponent<Idle>();
    for (int i = 0; i < behaviours; ++i) {
        auto o = SceneObject::Create("B" + std::to_string(i), root.Get());
        if (bTicking)
            o->AddComponent<Ticking>();
        else
            o->AddComponent<Idle>();
    }
    for (int i = 0; i < waiting; ++i) owner->StartRoutine(routines == eTimers ? WaitLong() : WaitForFlag(&flag));
    engine.RunFrames(2);  // starts done, idle components out of the frame lists
    for (auto _ : state) engine.Tick(1.0 / 30);
}

void BM_Frame_TickingBehaviours_TimerRoutines(benchmark::State& s) { Frame(s, true, eTimers); }
void BM_Frame_IdleBehaviours_TimerRoutines(benchmark::State& s) { Frame(s, false, eTimers); }
void BM_Frame_TickingBehaviours_PredicateRoutines(benchmark::State& s) { Frame(s, true, ePredicates); }

}  // namespace

// The three configurations at 1,000, 10,000 and 100,000 behaviours (and as many routines).
BENCHMARK(BM_Frame_TickingBehaviours_TimerRoutines)->Args({0, 0})->Args({1000, 1000})->Args({10000, 10000})->Args({100000, 100000});
BENCHMARK(BM_Frame_IdleBehaviours_TimerRoutines)->Args({1000, 1000})->Args({10000, 10000})->Args({100000, 100000});
BENCHMARK(BM_Frame_TickingBehaviours_PredicateRoutines)->Args({1000, 1000})->Args({10000, 10000})->Args({100000, 100000});
