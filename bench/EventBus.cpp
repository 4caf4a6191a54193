// Event bus dispatch: one Send to an id with 10 native handlers.
#include <benchmark/benchmark.h>

#include "facades/EventManager.h"

namespace {

struct Counter {
    int64_t n = 0;
    void On(kestrel::EventArgs& args) { n += args.size(); }
};

void BM_SendTenHandlers(benchmark::State& state) {
    using namespace kestrel;
    EventManager& bus = EventManager::Inst();
    bus.Clear();
    Counter counters[10];
    for (auto& c : counters) bus.Register(42, EventHandler_mgr::Of<&Counter::On>(&c));
    EventArgs args{1, 100, 7, 9};
    for (auto _ : state) {
        bus.Send(42, args);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(counters[9].n);
    bus.Clear();
}
BENCHMARK(BM_SendTenHandlers);

// The same with a fresh value array per send, as the per-frame senders build it.
void BM_SendTenHandlersFreshArgs(benchmark::State& state) {
    using namespace kestrel;
    EventManager& bus = EventManager::Inst();
    bus.Clear();
    Counter counters[10];
    for (auto& c : counters) bus.Register(42, EventHandler_mgr::Of<&Counter::On>(&c));
    for (auto _ : state) bus.Send(42, EventArgs{0, 100, 7, 9});
    benchmark::DoNotOptimize(counters[9].n);
    bus.Clear();
}
BENCHMARK(BM_SendTenHandlersFreshArgs);

}  // namespace
