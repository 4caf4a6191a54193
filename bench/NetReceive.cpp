// Receiving game-server packets: 64-byte packets streamed by a loopback peer.
//   build/bench/bench_NetReceive --benchmark_repetitions=5
// BM_BareAsio: a bare Asio client reading the same bytes (blocking reads of 4096 bytes, no
//   framing): the ceiling. Packets per second.
// BM_ShellPath: the shell's path, socket -> unpack -> cipher -> queue -> NetMsg on the bus -> a
//   Lua handler, with the frame loop running unthrottled on the virtual clock. Packets per
//   second; allocs_per_pkt counts native heap allocations (operator new and malloc's users
//   through it) per delivered packet while streaming (Lua's own heap is not counted).
// BM_ShellPathPaced: the same with the peer sending 1024 packets per millisecond at most, a
//   rate the main thread keeps up with: allocs_per_pkt shows the steady state (payload arrays
//   recycled); at full speed the socket side runs ahead and fresh arrays are made meanwhile.
// The counting operator new below is paired with free() on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "boot/DeploymentSettings.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "facades/EventManager.h"
#include "lua/LuaState.h"
#include "net/NetFacade.h"
#include "scripting/Bindings.h"

namespace {
std::atomic<uint64_t> g_allocs{0};
}

void* operator new(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kPacketSize = 64;
constexpr int kPackets = 200000;

// The stream: kPackets mapped packets of 64 bytes (main 1, sub 2).
const std::vector<uint8_t>& Stream() {
    static std::vector<uint8_t> s = [] {
        const auto& map = kestrel::DeploymentSettings::Get().sendByteMap;
        std::vector<uint8_t> out;
        out.reserve(size_t(kPackets) * kPacketSize);
        for (int i = 0; i < kPackets; ++i) {
            uint8_t p[kPacketSize] = {1, 1, kPacketSize, 0, 1, 0, 2, 0};
            for (int k = 8; k < kPacketSize; ++k) p[k] = uint8_t(i + k);
            for (int k = 4; k < kPacketSize; ++k) p[k] = map[p[k]];
            out.insert(out.end(), p, p + kPacketSize);
        }
        return out;
    }();
    return s;
}

// A loopback peer: accepts one connection, waits for one byte, then sends the stream (paced:
// 64 KiB, then a pause of a millisecond).
class Peer {
public:
    explicit Peer(bool bPaced = false) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this, bPaced] {
            int c = ::accept(m_fd, nullptr, nullptr);
            char go;
            if (::recv(c, &go, 1, 0) == 1) {
                const auto& s = Stream();
                size_t at = 0;
                while (at < s.size()) {
                    size_t n = bPaced ? std::min<size_t>(65536, s.size() - at) : s.size() - at;
                    ssize_t r = ::send(c, s.data() + at, n, MSG_NOSIGNAL);
                    if (r <= 0) break;
                    at += size_t(r);
                    if (bPaced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            char drain[256];
            while (::recv(c, drain, sizeof drain, 0) > 0) {
            }
            ::close(c);
        });
    }
    ~Peer() {
        m_thread.join();
        ::close(m_fd);
    }
    int port = 0;

private:
    int m_fd;
    std::thread m_thread;
};

void BM_BareAsio(benchmark::State& state) {
    Stream();
    for (auto _ : state) {
        Peer peer;
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::address_v4::loopback(), uint16_t(peer.port)});
        auto t0 = std::chrono::steady_clock::now();
        asio::write(s, asio::buffer("g", 1));
        size_t total = 0, want = size_t(kPackets) * kPacketSize;
        uint8_t buf[4096];
        while (total < want) total += s.read_some(asio::buffer(buf));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        s.close();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}
BENCHMARK(BM_BareAsio)->UseManualTime()->Unit(benchmark::kMillisecond);

void ShellPath(benchmark::State& state, bool bPaced) {
    Stream();
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("kestrel-bench-net-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "package" / "Resources");
    engine::Log::SetStderr(false);  // "m_wRecvSize < wPacketSize" for every packet cut by a read
    engine::EngineConfig cfg;
    cfg.persistentDataPath = (root / "data").string();
    cfg.packagePath = (root / "package").string();
    cfg.bVirtualRealTime = true;
    uint64_t allocs = 0, delivered = 0;
    {
        engine::Engine e(cfg);
        auto vm = std::make_unique<kestrel::lua::LuaState>();
        vm->OpenLibs();
        kestrel::lua::RegisterAllBindings(vm->L());
        vm->Start();
        vm->DoString("HITS = 0; BYTES = 0; EventManager.Inst:_Register(1, function(a) "
                     "if a[2] == 100 then HITS = HITS + 1; BYTES = BYTES + a[6] end end)");
        auto hits = [&] {
            lua_getglobal(vm->L(), "HITS");
            double h = lua_tonumber(vm->L(), -1);
            lua_pop(vm->L(), 1);
            return int64_t(h);
        };
        auto& f = kestrel::net::NetFacade::Inst();
        int64_t base = 0;
        for (auto _ : state) {
            Peer peer(bPaced);
            f.Connect(1, "127.0.0.1", peer.port, std::nullopt);
            while (!f.IsConnected(1)) e.Tick(1.0 / 30);
            e.Tick(1.0 / 30);
            uint8_t go = 0;
            auto t0 = std::chrono::steady_clock::now();
            uint64_t a0 = g_allocs.load();
            f.SendData(1, 0, 0, &go, 1, true, 1);
            while (hits() - base < kPackets) e.Tick(1.0 / 30);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            allocs += g_allocs.load() - a0;
            delivered += kPackets;
            base = hits();
            f.Close(1);
        }
        kestrel::EventManager::Inst().Clear();
        vm.reset();
        e.Shutdown();
    }
    engine::Log::SetStderr(true);
    fs::remove_all(root);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
    state.counters["allocs_per_pkt"] = double(allocs) / double(delivered ? delivered : 1);
}
void BM_ShellPath(benchmark::State& state) { ShellPath(state, false); }
BENCHMARK(BM_ShellPath)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ShellPathPaced(benchmark::State& state) { ShellPath(state, true); }
BENCHMARK(BM_ShellPathPaced)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
