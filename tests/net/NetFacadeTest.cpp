/*
 * Runs the numbered connections of NetFacade against a loopback peer that encodes and decodes the
 * wire format by itself. Received packets and connection changes wait in a queue per number and
 * come out as NetMsg events when a frame runs, so tests pump frames before they read msgs. In
 * those events 100 is a packet, 101 a connect, 102 an exception and 103 a disconnect. The tests
 * cover framing, ciphers, size limits, drain order, bad numbers, and local closes in both receive
 * modes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/MiscCTool.h"
#include "boot/ShellError.h"
#include "engine/Log.h"
#include "facades/EventManager.h"
#include "net/NetFacade.h"
#include "net/TcpSession.h"
#include "support/HostProcess.h"
#include "net/NetTestPeer.h"
#include "support/EngineFixture.h"

namespace kestrel::net {
namespace {

using test::B;
using test::Bytes;
using test::Cat;
using test::GamePacket;
using test::PumpUntil;

// One NetMsg event. The payload stays empty when the event's argument is null, which keeps a
// packet without payload apart from one with bytes; len is the length the event itself reported.
struct Msg {
    int n, evt, main, sub;
    std::optional<Bytes> payload;
    int len;
};

// An engine with NetFacade, the NetMsg events and the log lines recorded.
class NetFacadeTest : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        engine::Log::SetMainThread();
        EventManager::Inst().Clear();
        EventManager::Inst().Register(EEvent::NetMsg, EventHandler_mgr(this, nullptr, [this](EventArgs& a) {
            Msg m{int(a[0].ToInt32()), int(a[1].ToInt32()), int(a[2].ToInt32()), int(a[3].ToInt32()), std::nullopt,
                  int(a[5].ToInt32())};
            if (!a[4].IsNull()) m.payload = *a[4].AsBytes();
            msgs.push_back(m);
            if (onMsg) onMsg(m);
        }));
        m_hook = engine::Log::AddHook([this](const std::string& c, const std::string&, engine::LogLevel) { log.push_back(c); });
    }
    void TearDown() override {
        engine::Log::RemoveHook(m_hook);
        EventManager::Inst().Clear();
        // Empty hooks are put back so that the next test starts without this one's answers.
        MiscCTool::SetSckLuaCb({}, {}, {});
        EngineFixture::TearDown();
    }
    NetFacade& F() { return NetFacade::Inst(); }
    bool Logged(const std::string& part) const {
        for (auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    int Count(int evt) const {
        int k = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& m : msgs) k += m.evt == evt;
        return k;
    }
    // Connects number n and accepts it at the peer.
    test::PeerConn Open(int n, const std::optional<std::string>& enc) {
        // Only messages from this index on are searched, so an older connect event of the same
        // number cannot end the wait early.
        size_t before = msgs.size();
        F().Connect(n, "127.0.0.1", peer.Port(), enc);
        auto c = peer.Accept();
        EXPECT_TRUE(PumpUntil(E(), [&] {
            for (size_t i = before; i < msgs.size(); ++i)
                if (msgs[i].n == n && msgs[i].evt == 101) return true;
            return false;
        }));
        return c;
    }
    // Counts from the last msgs.clear(), so an event that was already recorded satisfies the wait
    // at once.
    bool WaitFor(int evt, int count = 1) {
        return PumpUntil(E(), [&] { return Count(evt) >= count; });
    }

    test::TestPeer peer;
    std::vector<Msg> msgs;
    std::vector<std::string> log;
    std::function<void(const Msg&)> onMsg;
    int m_hook = 0;
};

TEST_F(NetFacadeTest, PacketsBothWaysWithJp1AndTheDefaultMaps) {
    auto c1 = Open(1, "jp1");
    auto c2 = Open(2, std::nullopt);
    EXPECT_TRUE(F().IsConnected(1));
    EXPECT_TRUE(F().IsConnected(2));
    // Number 1 was opened first, so its connect event is the first message. The reference is read
    // before more frames run, because a later push_back may move the vector's elements.
    const Msg& connect = msgs[0];
    EXPECT_EQ(connect.main, 0);
    EXPECT_FALSE(connect.payload);
    EXPECT_EQ(connect.len, 0);

    // SendData with a payload of 10 bytes: wPacketSize 18, the cipher's tag, both commands.
    Bytes ten = B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    F().SendData(1, 7, 9, ten.data(), ten.size(), true, 10);
    // The commands 0x0102 and 0xFFFF use both of their bytes, so a swapped or cut command would
    // show.
    F().SendData(2, 0x0102, 0xFFFF, ten.data(), ten.size(), true, 10);
    F().SendData(2, 3, 4, nullptr, 0, false, 0);  // header only
    auto p1 = test::ReadGamePacket(c1, true);
    EXPECT_TRUE(p1.bOk);
    // A jp1 packet starts with 0x39 0x30 and is read without the byte maps; the default cipher
    // starts with 1, 1 and substitutes everything from byte 4 on.
    EXPECT_EQ(p1.kind, 0x39);
    EXPECT_EQ(p1.check, 0x30);
    EXPECT_EQ(p1.size, 18);
    EXPECT_EQ(p1.main, 7);
    EXPECT_EQ(p1.sub, 9);
    EXPECT_EQ(p1.payload, ten);
    auto p2 = test::ReadGamePacket(c2, false);
    EXPECT_EQ(p2.kind, 1);
    EXPECT_EQ(p2.check, 1);
    EXPECT_EQ(p2.size, 18);
    EXPECT_EQ(p2.main, 0x0102);
    EXPECT_EQ(p2.sub, 0xFFFF);
    EXPECT_EQ(p2.payload, ten);
    auto p3 = test::ReadGamePacket(c2, false);
    EXPECT_EQ(p3.size, 8);
    EXPECT_TRUE(p3.payload.empty());

    // Answers: a header-only packet, two packets in one chunk, one split over chunks; kind 5
    // is accepted too.
    msgs.clear();
    c1.Send(GamePacket(true, 1, 2, {}));
    // The packets are 9 and 10 bytes long. In one chunk of 19, the receiver has to cut at the
    // first packet's size and carry on with the rest.
    c2.Send(Cat(GamePacket(false, 10, 11, B({0xAA})), GamePacket(false, 12, 13, B({0xBB, 0xCC}), 5)));
    ASSERT_TRUE(PumpUntil(E(), [&] { return msgs.size() == 3; }));
    Bytes big(1000, 0x5A);
    Bytes split = GamePacket(false, 14, 15, big);
    // Five bytes are less than the 8-byte header, so no packet can be cut yet.
    c2.Send(Bytes(split.begin(), split.begin() + 5));
    ASSERT_TRUE(PumpUntil(E(), [&] { return Logged("m_wRecvSize < wPacketSize") || true; }));
    E().RunFrames(3);
    // Now 600 of the 1008 bytes are there: the header is complete but the packet is not, which is
    // the state the log line reports.
    c2.Send(Bytes(split.begin() + 5, split.begin() + 600));
    ASSERT_TRUE(PumpUntil(E(), [&] { return Logged("m_wRecvSize < wPacketSize"); }));
    EXPECT_EQ(msgs.size(), 3u);  // not yet
    // The last 408 bytes complete the packet, which must come out once and whole.
    c2.Send(Bytes(split.begin() + 600, split.end()));
    ASSERT_TRUE(PumpUntil(E(), [&] { return msgs.size() == 4; }));

    EXPECT_EQ(msgs[0].n, 1);
    EXPECT_EQ(msgs[0].evt, 100);
    EXPECT_EQ(msgs[0].main, 1);
    EXPECT_EQ(msgs[0].sub, 2);
    EXPECT_FALSE(msgs[0].payload);
    EXPECT_EQ(msgs[0].len, 0);
    EXPECT_EQ(msgs[1].n, 2);
    EXPECT_EQ(msgs[1].main, 10);
    EXPECT_EQ(*msgs[1].payload, B({0xAA}));
    EXPECT_EQ(msgs[2].main, 12);
    EXPECT_EQ(*msgs[2].payload, B({0xBB, 0xCC}));
    EXPECT_EQ(msgs[3].main, 14);
    EXPECT_EQ(*msgs[3].payload, big);
    EXPECT_EQ(msgs[3].len, 1000);

    // A peer that closes: Disconnect, and the summary of the connection.
    c1.Close();
    ASSERT_TRUE(WaitFor(103));
    EXPECT_EQ(msgs.back().n, 1);
    EXPECT_FALSE(F().IsConnected(1));
    // This connection sent 18 bytes and received 8, so both totals show as 0K.
    EXPECT_TRUE(Logged("结算1服：网络数据收0K, 发0K, 耗时:0分"));
    EXPECT_TRUE(Logged("send 1 sended1"));
}

TEST_F(NetFacadeTest, DrainOrderIsByNumberThenArrival) {
    // An 8-byte header with main 5 and sub 6, then one payload byte. The kind and size bytes are 0
    // and the packet is still delivered, so the length 1 comes from the vector: 9 - 8.
    std::vector<uint8_t> pkt = {0, 0, 0, 0, 5, 0, 6, 0, 9};
    F().AddMsg(100, 3, pkt);
    F().AddMsg(103, 2, std::nullopt);
    F().AddMsg(100, 2, pkt);
    F().AddMsg(101, 1, std::nullopt);
    // One frame empties all the queues. The calls came for 3, 2, 2, 1; the events come for 1, then
    // 2 with its 103 before its 100, then 3.
    E().RunFrames(1);
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0].n, 1);
    EXPECT_EQ(msgs[1].n, 2);
    EXPECT_EQ(msgs[1].evt, 103);
    EXPECT_EQ(msgs[2].n, 2);
    EXPECT_EQ(msgs[2].evt, 100);
    EXPECT_EQ(msgs[3].n, 3);
    EXPECT_EQ(msgs[3].main, 5);
    EXPECT_EQ(msgs[3].sub, 6);
    EXPECT_EQ(*msgs[3].payload, B({9}));
    EXPECT_EQ(msgs[3].len, 1);

    // Numbers 0 and 4 have no queue and no connection.
    for (int n : {0, 4}) {
        EXPECT_THROW(F().AddMsg(100, n, std::nullopt), ShellError) << n;
        EXPECT_THROW(NetFacade::OnClose(103, n, std::nullopt), ShellError) << n;
    }
    EXPECT_THROW(F().AddMsg(100, 1, std::vector<uint8_t>{1, 2, 3}), ShellError);  // shorter than a header
    // Connect and Close only log a number they don't support, while AddMsg, OnClose and SendData
    // throw for it.
    F().Connect(4, "127.0.0.1", peer.Port(), std::nullopt);
    F().Connect(0, "127.0.0.1", peer.Port(), std::nullopt);
    F().Close(7);
    E().RunFrames(1);
    EXPECT_TRUE(Logged("Connect:暂不支持第4链接"));
    EXPECT_TRUE(Logged("Connect:暂不支持第0链接"));
    EXPECT_TRUE(Logged("Close:暂不支持第7链接"));
    EXPECT_EQ(F().Client(4), nullptr);
    // IsConnected answers false for 0 but throws for 4, so 0 is in its range although nothing can
    // connect there.
    EXPECT_FALSE(F().IsConnected(0));
    EXPECT_THROW(F().IsConnected(4), ShellError);
    EXPECT_THROW(F().SendData(4, 1, 1, nullptr, 0, false, 0), ShellError);
}

// Received sizes and headers at the edges: each error ends the connection with Exception.
TEST_F(NetFacadeTest, ReceivedSizesAndHeadersAtTheEdges) {
    // One packet sent on a fresh connection: either the error text that must be logged, or
    // delivery with or without the big-data log line.
    struct Case {
        Bytes bytes;
        const char* error;  // nullptr: delivered
        bool bBigLog = false;
    };
    Bytes size7 = GamePacket(false, 1, 1, {});
    // Byte 2 is the low byte of the size. The substitution starts at byte 4, so the size can be
    // changed after encoding; 7 is one less than the header.
    size7[2] = 7;
    // The size bytes read little-endian as 0x8001, which is 32769. Only a header is sent, so the
    // refusal must not wait for a body.
    Bytes size32769 = B({1, 1, 0x01, 0x80, 0, 0, 0, 0});
    // Kind 2 is refused, whereas the test above has 1 and 5 accepted.
    Bytes badKind = GamePacket(false, 1, 1, {}, 2);
    // The limits are met from both sides: 32768 is the largest size delivered and 32769 fails;
    // 3001 writes the big-data line and 3000 does not.
    std::vector<Case> cases = {
        {size7, "数据包长度太短"},
        {size32769, "数据包长度太长"},
        {badKind, "数据包版本不匹配"},
        {GamePacket(false, 1, 1, Bytes(32768 - 8, 7)), nullptr, true},
        {GamePacket(false, 1, 1, Bytes(3001 - 8, 7)), nullptr, true},
        {GamePacket(false, 1, 1, Bytes(3000 - 8, 7)), nullptr, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error ? c.error : std::to_string(c.bytes.size()));
        // Each case opens number 1 again, so old events and log lines must go or they would
        // satisfy this case's checks.
        msgs.clear();
        log.clear();
        auto conn = Open(1, std::nullopt);
        conn.Send(c.bytes);
        if (c.error) {
            ASSERT_TRUE(WaitFor(102));
            EXPECT_TRUE(Logged(c.error));
            EXPECT_FALSE(F().IsConnected(1));
            EXPECT_TRUE(conn.SeesClose());
        } else {
            ASSERT_TRUE(WaitFor(100));
            EXPECT_EQ(msgs.back().len, int(c.bytes.size() - 8));
            E().RunFrames(2);
            // The space after the number keeps a size from matching the start of a longer one. The
            // next check drops the number, so a line with a wrong size fails too.
            EXPECT_EQ(Logged("----rev big data: " + std::to_string(c.bytes.size()) + " "), c.bBigLog);
            EXPECT_EQ(Logged("----rev big data: "), c.bBigLog);
        }
    }
}

TEST_F(NetFacadeTest, SendsThatDoNotFitAreRefused) {
    auto conn = Open(1, std::nullopt);
    // 65528 bytes and the 8-byte header make 65536, one above what the 16-bit size can hold.
    Bytes big(65528, 1);
    try {
        F().SendData(1, 1, 1, big.data(), big.size(), true, 65528);
        FAIL() << "no error";
    } catch (const ShellError& e) {
        EXPECT_NE(std::string(e.what()).find("does not fit the packet's 16-bit size (at most 65527)"), std::string::npos);
    }
    Bytes three(3, 1);
    EXPECT_THROW(F().SendData(1, 1, 1, three.data(), three.size(), true, 10), ShellError);  // shorter than declared
    EXPECT_THROW(F().SendData(1, 1, 1, three.data(), three.size(), true, -1), ShellError);
    // The largest packet that fits, and a null payload: zeros.
    F().SendData(1, 1, 1, big.data(), big.size(), true, 65527);
    F().SendData(1, 2, 2, nullptr, 0, false, 4);
    // No frame has run since the sends, so they must leave without the engine's tick.
    auto p = test::ReadGamePacket(conn, false);
    EXPECT_EQ(p.size, 65535);
    EXPECT_EQ(p.payload, Bytes(65527, 1));
    auto z = test::ReadGamePacket(conn, false);
    // Four declared bytes without a buffer give 8 + 4 = 12, and the receiver reads four zeros.
    EXPECT_EQ(z.size, 12);
    EXPECT_EQ(z.payload, Bytes(4, 0));
    E().RunFrames(1);
    EXPECT_TRUE(Logged("------------send big Data: 65535"));
}

TEST_F(NetFacadeTest, CipherChoiceAndAddresses) {
    struct Case {
        std::optional<std::string> enc;
        bool bJp1;
    };
    // Spaces around the name and its case don't matter; another name, or none, selects the default
    // maps.
    for (auto& c : std::vector<Case>{{" JP1 ", true}, {"jp1", true}, {"jp2", false}, {"", false}, {std::nullopt, false}}) {
        SocketClient s(1, c.enc, [](std::vector<MsgStruct>&) {});
        EXPECT_EQ(s.IsJp1(), c.bJp1) << c.enc.value_or("<none>");
    }
    EXPECT_EQ(TcpSession::ResolveIPv4("10.0.0.1", 80).address().to_string(), "10.0.0.1");
    EXPECT_EQ(TcpSession::ResolveIPv4("localhost", 80).address().to_string(), "127.0.0.1");
    try {
        // The address is checked inside Connect, so the caller gets the exception directly and no
        // event is involved.
        F().Connect(1, "::1", peer.Port(), std::nullopt);  // a host with only an IPv6 address
        FAIL() << "no error";
    } catch (const ShellError& e) {
        EXPECT_EQ(std::string(e.what()), "Connect: ::1 has no IPv4 address");
    }
    EXPECT_FALSE(F().IsConnected(1));
    // A refused connect raises no event; IsConnected stays false.
    test::TestPeer closed;
    int port = closed.Port();
    closed.StopListening();
    F().Connect(2, "127.0.0.1", port, std::nullopt);
    E().RunFrames(5);
    ASSERT_TRUE(PumpUntil(E(), [&] { return F().Client(2) && F().Client(2)->IsConnected() == false; }));
    E().RunFrames(10);
    // Neither failed connect, on number 1 or on number 2, may have raised an event.
    EXPECT_TRUE(msgs.empty());
}

// Local closes: mode 0 raises nothing; mode 1's receive thread reports Disconnect. A connection
// replaced on its number by a new Connect delivers nothing late.
TEST_F(NetFacadeTest, LocalCloseInBothModesAndReplacement) {
    std::vector<std::string> hooks;
    int mode = 0;
    // The hooks write to one list in the order they are called, and the mode hook reads the
    // variable at that moment, so the test can switch modes between connections.
    MiscCTool::SetSckLuaCb([&](const std::any&, const std::string& t) { hooks.push_back("inited " + t); },
                           [&](const std::any&, const std::string& t) { hooks.push_back("connected " + t); },
                           [&](const std::string& t) {
                               hooks.push_back("mode " + t);
                               return mode;
                           });
    auto c = Open(1, std::nullopt);
    // The mode is asked for last, after the connection is up, and once per connection. A changed
    // mode therefore applies from the next Open.
    EXPECT_EQ(hooks, (std::vector<std::string>{"inited SocketClient:1", "connected SocketClient:1", "mode SocketClient:1"}));
    F().Disconnect(1);
    EXPECT_TRUE(c.SeesClose());
    E().RunFrames(10);
    // Ten frames give a late Disconnect time to appear; in mode 0 there must be none.
    EXPECT_EQ(Count(103), 0);
    EXPECT_TRUE(Logged("---前端主动关闭1服连接"));

    mode = 1;
    auto c1 = Open(1, std::nullopt);
    c1.Send(GamePacket(false, 9, 9, B({1})));
    // The delivered packet shows that the mode-1 receive thread is at work before the close it has
    // to report.
    ASSERT_TRUE(WaitFor(100));
    F().Close(1);
    ASSERT_TRUE(WaitFor(103));  // the receive thread's end
    EXPECT_EQ(msgs.back().n, 1);

    // Replacement: the old mode-1 connection's Disconnect and its queued packet stay out.
    auto old = Open(2, std::nullopt);
    old.Send(GamePacket(false, 5, 5, B({5})));
    // The count includes the packet of connection 1 above, so 2 means that this first one on
    // number 2 was delivered.
    ASSERT_TRUE(PumpUntil(E(), [&] { return Count(100) >= 2; }));
    old.Send(GamePacket(false, 6, 6, B({6})));  // queued, not yet delivered ...
    // This wait runs no engine frames. A frame would deliver the packet, and there would be
    // nothing queued for the new Connect to drop.
    ASSERT_TRUE(test::PollFor([&] { return F().HasQueued(2); }, 10));
    size_t before = msgs.size();
    log.clear();
    F().Connect(2, "127.0.0.1", peer.Port(), std::nullopt);  // ... when the number is taken over
    EXPECT_TRUE(old.SeesClose());
    auto fresh = peer.Accept();
    ASSERT_TRUE(PumpUntil(E(), [&] { return msgs.size() > before && msgs.back().evt == 101; }));
    E().RunFrames(10);
    // From here on only the new connection's 101 may appear: a 100 would be the old queued packet,
    // a 103 the old receive thread's end.
    for (size_t i = before; i < msgs.size(); ++i) EXPECT_EQ(msgs[i].evt, 101) << i;
    EXPECT_TRUE(F().IsConnected(2));
    EXPECT_TRUE(Logged("---前端主动关闭2服连接"));
}

}  // namespace
}  // namespace kestrel::net
