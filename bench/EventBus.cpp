// Event bus dispatch: one Send to an id with 10 native handlers.
#include <benchmark/benchmark.h>

#include "facades/EventManager.h"

namespace {

struct Counter {
    int64_t n = 0;
    void On(kestrel::EventArgs& args) { n += args.size(); }
};

// Ten native handlers on id 42 of an otherwise empty bus.
struct TenHandlers {
    TenHandlers() {
        kestrel::EventManager::Inst().Clear();
        for (auto& c : counters) kestrel::EventManager::Inst().Register(42, kestrel::EventHandler_mgr::Of<&Counter::On>(&c));
    }
    ~TenHandlers() { kestrel::EventManager::Inst().Clear(); }
    Counter counters[10];
};

void BM_SendTenHandlers(benchmark::State& state) {
    using namespace kestrel;
    TenHandlers h;
    EventManager& bus = EventManager::Inst();
    EventArgs args{1, 100, 7, 9};
    for (auto _ : state) {
        bus.Send(42, args);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(h.counters[9].n);
}
BENCHMARK(BM_SendTenHandlers);

// The same with a fresh value array per send, as the per-frame senders build it.
void BM_SendTenHandlersFreshArgs(benchmark::State& state) {
    using namespace kestrel;
    TenHandlers h;
    EventManager& bus = EventManager::Inst();
    for (auto _ : state) bus.Send(42, EventArgs{0, 100, 7, 9});
    benchmark::DoNotOptimize(h.counters[9].n);
}
BENCHMARK(BM_SendTenHandlersFreshArgs);

}  // namespace
