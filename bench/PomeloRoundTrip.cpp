// The Pomelo client: request -> response round trips against the real Pomelo server on
// loopback (bench/pomelo_roundtrip.py starts the server, runs this and Node's client, and
// gives the ratio), and the decoder's speed on a stream of data packages.
//
//   POMELO_BENCH_PORT=PORT build/bench/bench_PomeloRoundTrip
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "net/PomeloClient.h"
#include "net/PomeloMessage.h"
#include "net/PomeloPackage.h"

namespace {

using kestrel::PomeloClient;

// One connected client to the server named by POMELO_BENCH_PORT, or none.
struct Connection {
    std::shared_ptr<PomeloClient> pc;
    std::mutex m;
    std::condition_variable cv;
    bool bReady = false;
    std::atomic<int64_t> sent{0}, answered{0};
    int64_t goal = 0;

    bool Open() {
        const char* port = std::getenv("POMELO_BENCH_PORT");
        if (!port) return false;
        pc = PomeloClient::Create();
        std::weak_ptr<PomeloClient> weak = pc;
        pc->InitClient("127.0.0.1", std::atoi(port), [this, weak] {
            if (auto p = weak.lock()) p->Connect("{}", [this](const std::string&) {
                std::lock_guard<std::mutex> lock(m);
                bReady = true;
                cv.notify_all();
            });
        });
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [this] { return bReady; });
    }
    // Each answer sends the next request until `goal` were sent, as a client that keeps a
    // number of requests outstanding does.
    void Ask() {
        sent.fetch_add(1, std::memory_order_relaxed);
        pc->Request("connector.entryHandler.echo", R"({"n":1,"text":"round trip"})", [this](const std::string&) {
            int64_t n = answered.fetch_add(1, std::memory_order_relaxed) + 1;
            if (sent.load(std::memory_order_relaxed) < goal) Ask();
            if (n == goal) {
                std::lock_guard<std::mutex> lock(m);
                cv.notify_all();
            }
        });
    }
    // Runs `count` round trips with `window` requests in flight at a time.
    void Run(int64_t count, int64_t window) {
        sent = 0;
        answered = 0;
        goal = count;
        for (int64_t i = 0; i < window && i < count; ++i) Ask();
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return answered.load() >= count; });
    }
};

// Args: requests in flight at once (1: each waits for the previous answer), round trips per
// iteration. Batches are long: when a batch drains, the server's last answers wait for the
// client's delayed acknowledgement (Nagle's algorithm on the server's socket), up to 40 ms.
void BM_RoundTrip(benchmark::State& state) {
    Connection c;
    if (!c.Open()) {
        state.SkipWithError("no server: set POMELO_BENCH_PORT (bench/pomelo_roundtrip.py does)");
        return;
    }
    const int64_t batch = state.range(1);
    for (auto _ : state) c.Run(batch, state.range(0));
    state.SetItemsProcessed(state.iterations() * batch);
    c.pc->Disconnect();
}
BENCHMARK(BM_RoundTrip)->Args({1, 20000})->Args({64, 100000})->UseRealTime();

// Cutting and decoding a 64 KiB slice of small pushes, as a busy connection delivers it.
void BM_DecodePushStream(benchmark::State& state) {
    using namespace kestrel;
    PomeloRouteDict dict;
    dict.Add("onChat", 7);
    std::vector<uint8_t> stream, msg;
    const std::string body = R"({"text":"hello from the room","from":"u17","seq":12345})";
    int messages = 0;
    while (stream.size() < 65536 - 128) {
        msg.clear();
        PomeloMessage::Encode(PomeloMessageType::ePush, 0, "onChat", {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, &dict, msg);
        PomeloPackage::Encode(PomeloPackageType::eData, msg, stream);
        ++messages;
    }
    PomeloPackageReader reader;
    size_t bytes = 0;
    for (auto _ : state) {
        reader.Feed(stream, [&](PomeloPackageType, std::span<const uint8_t> pkg) {
            PomeloMessage m;
            std::string error;
            PomeloMessage::Decode(pkg, &dict, m, error);
            bytes += m.body.size();
            return true;
        });
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * messages);
    state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodePushStream);

}  // namespace
