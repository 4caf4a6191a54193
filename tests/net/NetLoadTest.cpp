/*
 * Loads three game-server connections and the light client at the same time, in both directions,
 * and checks that no packet is lost, doubled or out of order. Each payload is its sequence number,
 * and the receiving side compares it with the next number it expects. Peer threads write and read
 * their sockets, while the main thread sends in batches and runs the frames that raise the events.
 * The peer threads are joined before the totals are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "boot/MiscCTool.h"
#include "engine/Log.h"
#include "facades/EventManager.h"
#include "net/Net3rdFacade.h"
#include "net/NetFacade.h"
#include "net/NetTestPeer.h"
#include "support/EngineFixture.h"

namespace kestrel::net {
namespace {

using test::Bytes;

constexpr int kPackets = 10000;

// Writes the number low byte first: 300 becomes 44, 1, 0, 0.
Bytes Seq(int i) { return {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)}; }
// The reverse of Seq. A body that is too short gives -1, which matches no expected number.
int SeqOf(const Bytes& b) { return b.size() < 4 ? -1 : b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24); }

// Three game-server connections (jp1, mapped, mapped in receive mode 1) and the light client,
// 10,000 packets each way on each, all at once: every packet arrives once and in order. Run
// under ThreadSanitizer this is the race check of the whole path.
class NetLoadTest : public test::EngineFixture {
protected:
    void TearDown() override {
        EventManager::Inst().Clear();
        MiscCTool::SetSckLuaCb({}, {}, {});
        EngineFixture::TearDown();
    }
};

TEST_F(NetLoadTest, TenThousandPacketsEachWayOnFourConnections) {
    engine::Log::SetStderr(false);
    EventManager::Inst().Clear();
    // Connection 3 and the light client receive in mode 1 and the others in mode 0, so both ways
    // of receiving run side by side.
    MiscCTool::SetSckLuaCb({}, {}, [](const std::string& tag) { return tag == "SocketClient:3" || tag == "3rd" ? 1 : 0; });
    test::TestPeer game, light;
    // Each counter holds the sequence number expected next; next is indexed by connection number,
    // so element 0 stays 0. They are plain ints because the events are raised on the thread that
    // pumps the frames.
    int next[4] = {0, 0, 0, 0}, lightNext = 0, connected = 0;
    bool bOrder = true;
    EventManager::Inst().Register(EEvent::NetMsg, EventHandler_mgr(this, nullptr, [&](EventArgs& a) {
        int n = a[0].ToInt32(), evt = a[1].ToInt32();
        if (evt == 101) ++connected;
        if (evt != 100) return;
        // Once false, bOrder stays false. The sequence number exposes a lost, repeated or swapped
        // packet, and the main command, which equals n, exposes one delivered for another
        // connection.
        bOrder = bOrder && SeqOf(*a[4].AsBytes()) == next[n] && a[2].ToInt32() == n;
        ++next[n];
    }));
    EventManager::Inst().Register(EEvent::Game3rdNet, EventHandler_mgr(this, &lightNext, [&](EventArgs& a) {
        if (a[0].ToInt32() == 0) ++connected;
        if (a[0].ToInt32() != 2) return;
        bOrder = bOrder && SeqOf(*a[2].AsBytes()) == lightNext && a[1].ToInt32() == 9;
        ++lightNext;
    }));

    auto& f = NetFacade::Inst();
    f.Connect(1, "127.0.0.1", game.Port(), "jp1");
    // All three numbers share one listener, so accepting after each Connect is what ties c1, c2
    // and c3 to their numbers.
    auto c1 = game.Accept();
    f.Connect(2, "127.0.0.1", game.Port(), std::nullopt);
    auto c2 = game.Accept();
    f.Connect(3, "127.0.0.1", game.Port(), std::nullopt);
    auto c3 = game.Accept();
    Net3rdFacade::Inst().Connect("127.0.0.1", light.Port());
    auto cl = light.Accept();
    ASSERT_TRUE(test::PumpUntil(E(), [&] { return connected == 4; }));

    // The peers send and read on threads of their own.
    std::atomic<int> peerErrors{0};
    std::vector<std::thread> peers;
    test::PeerConn* conns[4] = {nullptr, &c1, &c2, &c3};
    for (int n = 1; n <= 3; ++n) {
        bool bJp1 = n == 1;
        // n and bJp1 are copied because they change with the loop while the thread is still
        // running.
        peers.emplace_back([&, n, bJp1] {
            Bytes all;
            // The packets are joined into one long buffer, so reads on the client side can end
            // anywhere within a packet. Moving the buffer into Cat avoids copying it on each of
            // the 10,000 steps.
            for (int i = 0; i < kPackets; ++i) all = test::Cat(std::move(all), test::GamePacket(bJp1, uint16_t(n), 2, Seq(i)));
            conns[n]->Send(all);
        });
        // Reading has its own thread: if one thread did both, it could block in its send while the
        // client's data filled the socket buffers the other way.
        peers.emplace_back([&, n, bJp1] {
            for (int i = 0; i < kPackets; ++i) {
                auto p = test::ReadGamePacket(*conns[n], bJp1, 30);
                if (!p.bOk || SeqOf(p.payload) != i || p.main != n) {
                    // After one wrong packet the rest of the stream proves nothing, so the reader
                    // counts one error and stops.
                    ++peerErrors;
                    return;
                }
            }
        });
    }
    peers.emplace_back([&] {
        Bytes all;
        for (int i = 0; i < kPackets; ++i) all = test::Cat(std::move(all), test::LightFrame(test::Cat({9}, Seq(i))));
        cl.Send(all);
    });
    peers.emplace_back([&] {
        for (int i = 0; i < kPackets; ++i) {
            auto body = test::ReadLightFrame(cl, 30);
            // The body is the type byte 0, which Send uses when no type is given, and the 4 bytes
            // of the number.
            if (body.size() != 5 || body[0] != 0 || SeqOf(Bytes(body.begin() + 1, body.end())) != i) {
                ++peerErrors;
                return;
            }
        }
    });

    // The main thread sends in batches between frames while the answers stream in.
    int sent = 0;
    auto done = [&] {
        return next[1] == kPackets && next[2] == kPackets && next[3] == kPackets && lightNext == kPackets && sent == kPackets;
    };
    ASSERT_TRUE(test::PumpUntil(E(), [&] {
        // At most 500 numbers go out per pass, so 10,000 take 20 passes with a frame after each,
        // and sending overlaps with receiving.
        for (int k = 0; k < 500 && sent < kPackets; ++k, ++sent) {
            Bytes s = Seq(sent);
            for (int n = 1; n <= 3; ++n) f.SendData(n, n, 1, s.data(), s.size(), true, 4);
            Net3rdFacade::Inst().Send(s.data(), s.size(), 4);
        }
        // A break in the order ends the wait at once instead of after 120 seconds; the check of
        // bOrder below then reports it.
        return done() || !bOrder;
    }, 120));
    // The readers may still be working through the last packets, so peerErrors is final only after
    // the joins.
    for (auto& t : peers) t.join();
    EXPECT_TRUE(bOrder);
    EXPECT_EQ(peerErrors.load(), 0);
    EXPECT_EQ(next[1] + next[2] + next[3] + lightNext, 4 * kPackets);
    f.Close(3);  // mode 1: its receive thread reports the end
    ASSERT_TRUE(test::PumpUntil(E(), [&] { return !f.IsConnected(3); }));
    engine::Log::SetStderr(true);
}

}  // namespace
}  // namespace kestrel::net
