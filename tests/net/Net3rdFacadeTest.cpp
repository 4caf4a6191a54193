/*
 * Drives the light-protocol facade over real loopback sockets and checks the frames it sends, the
 * Game3rdNet events it raises and when its client leaves the update list. The fixture keeps events
 * in evts and log lines in log, and Open brings a connection up to its first event. Events are
 * raised while engine frames run, so a test pumps frames before it reads evts. Each test runs once
 * with receive mode 0 and once with mode 1, since the mode hook answers with the test's parameter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/MiscCTool.h"
#include "boot/ShellError.h"
#include "engine/Log.h"
#include "facades/EventManager.h"
#include "net/InterSock_3rd.h"
#include "net/Net3rdFacade.h"
#include "net/NetTestPeer.h"
#include "net/SimpleScoket/SocketClient.h"
#include "support/EngineFixture.h"

namespace kestrel::net {
namespace {

using test::B;
using test::Bytes;
using test::LightFrame;
using test::PumpUntil;

// The -1 defaults tell an event that brought only a code from a message whose body length is 0.
struct Evt {
    int code = 0, type = -1;
    Bytes body;
    int len = -1;
};

class Net3rdFacadeTest : public test::EngineFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        engine::Log::SetMainThread();
        EventManager::Inst().Clear();
        EventManager::Inst().Register(EEvent::Game3rdNet, EventHandler_mgr(this, nullptr, [this](EventArgs& a) {
            Evt e;
            e.code = int(a[0].ToInt32());
            // Only the four-argument form has a type, a body and a length; reading those arguments
            // from a shorter event would run past its end.
            if (a.size() == 4) {
                e.type = a[1].ToInt32();
                e.body = *a[2].AsBytes();
                e.len = a[3].ToInt32();
            }
            evts.push_back(e);
        }));
        m_hook = engine::Log::AddHook([this](const std::string& c, const std::string&, engine::LogLevel) { log.push_back(c); });
        int mode = GetParam();
        // The mode is asked for by tag: the light client's "3rd" gets the test parameter, and
        // other tags get 0.
        MiscCTool::SetSckLuaCb({}, {}, [mode](const std::string& tag) { return tag == "3rd" ? mode : 0; });
    }
    void TearDown() override {
        // The log hook and the event handler both capture this fixture, so they must be gone
        // before it is destroyed.
        engine::Log::RemoveHook(m_hook);
        EventManager::Inst().Clear();
        MiscCTool::SetSckLuaCb({}, {}, {});
        EngineFixture::TearDown();
    }
    bool Logged(const std::string& part) const {
        for (auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    Net3rdFacade& F() { return Net3rdFacade::Inst(); }
    test::PeerConn Open() {
        // Clearing first makes evts[0] the connect event of this connection, also when a test
        // opens a second one.
        evts.clear();
        F().Connect("127.0.0.1", peer.Port());
        auto c = peer.Accept();
        EXPECT_TRUE(PumpUntil(E(), [&] { return !evts.empty(); }));
        EXPECT_EQ(evts[0].code, 0);
        return c;
    }

    test::TestPeer peer;
    std::vector<Evt> evts;
    std::vector<std::string> log;
    int m_hook = 0;
};

TEST_P(Net3rdFacadeTest, MessagesBothWays) {
    auto c = Open();
    EXPECT_TRUE(F().IsConnected());
    F().Request("ok");
    // The length 5 counts its own 2 bytes, the type byte 1 and the two letters.
    EXPECT_EQ(c.Recv(5), B({0x00, 0x05, 0x01, 0x6F, 0x6B}));
    Bytes data = B({9, 8, 7, 6});
    // Three of the four bytes are declared, so only 9, 8, 7 go out, behind type 0. The next call's
    // type 0x1FF keeps just its low byte, 0xFF.
    F().Send(data.data(), data.size(), 3);
    F().Send(0x1FF, data.data(), data.size(), 4);
    EXPECT_EQ(test::ReadLightFrame(c), B({0, 9, 8, 7}));
    EXPECT_EQ(test::ReadLightFrame(c), B({0xFF, 9, 8, 7, 6}));
    // The maximum counts the data without type and length bytes: 2, 3 and 4 were sent, so it is 4.
    EXPECT_EQ(F().SendMaxSize(), 4);
    EXPECT_THROW(F().Send(data.data(), data.size(), 5), ShellError);
    Bytes huge(65533, 1);
    // With the 2 length bytes the frame would be 65536 long, one more than its 16-bit length can
    // hold.
    EXPECT_THROW(F().Send(huge.data(), huge.size(), 65533), ShellError);  // 65534 with the type byte

    // An empty frame raises nothing; a type-only message has body length 0.
    c.Send(test::Cat(test::Cat(B({0, 2}), LightFrame(B({7}))), LightFrame(B({3, 'h', 'i'}))));
    ASSERT_TRUE(PumpUntil(E(), [&] { return evts.size() == 3; }));
    EXPECT_EQ(evts[1].code, 2);
    EXPECT_EQ(evts[1].type, 7);
    EXPECT_EQ(evts[1].len, 0);
    EXPECT_EQ(evts[2].type, 3);
    EXPECT_EQ(evts[2].body, B({'h', 'i'}));
    EXPECT_EQ(evts[2].len, 2);
    EXPECT_EQ(F().RevMaxSize(), 2);

    // A frame announcing 1 byte: the exception is logged, then Disconnect.
    c.Send(B({0, 1}));
    // A length counts its own 2 bytes, so 1 is impossible and ends the connection.
    ASSERT_TRUE(PumpUntil(E(), [&] { return evts.size() == 4; }));
    EXPECT_EQ(evts[3].code, 1);
    EXPECT_TRUE(Logged("Socket: step 2 msg: pack size short, 1"));
    EXPECT_FALSE(F().IsConnected());
    E().RunFrames(2);
    EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 0u);  // left the dispatch with its Disconnect
    F().Close();
    EXPECT_TRUE(Logged("接收最大包长:2,发送最大包长:4"));
}

TEST_P(Net3rdFacadeTest, PeerCloseAndLongFrames) {
    auto c = Open();
    // Read big-endian this is 0x8001, one above 32768. No body follows, so the length alone must
    // be enough to refuse the frame.
    c.Send(B({0x80, 0x01}));  // 32769 with the minimum maximum
    ASSERT_TRUE(PumpUntil(E(), [&] { return evts.size() == 2; }));
    EXPECT_TRUE(Logged("pack size long, 32769"));
    auto c2 = Open();
    c2.Close();
    ASSERT_TRUE(PumpUntil(E(), [&] { return evts.size() == 2; }));
    EXPECT_EQ(evts[1].code, 1);
}

// A message handler that closes the connection: the client it destroys is not touched again
// by the dispatch that called the handler (AddressSanitizer saw it read the freed client).
TEST_P(Net3rdFacadeTest, AHandlerClosesOnAMessage) {
    auto c = Open();
    int closer = 0;
    EventManager::Inst().Register(EEvent::Game3rdNet, EventHandler_mgr(&closer, nullptr, [this](EventArgs& a) {
        if (a.size() == 4) F().Close();
    }));
    // Both frames go out in one write. The close happens on the first, so evts must stop at the
    // connect event and that one message.
    c.Send(test::Cat(LightFrame(B({1, 'a'})), LightFrame(B({2, 'b'}))));
    ASSERT_TRUE(PumpUntil(E(), [&] { return evts.size() == 2; }));
    EXPECT_TRUE(c.SeesClose());
    E().RunFrames(3);
    EXPECT_FALSE(F().IsConnected());
    EXPECT_EQ(evts.size(), 2u) << "nothing is delivered after the close";
    EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 0u);
}

// A local close leaves the dispatch list even when no Disconnect follows (asynchronous form);
// a failed connect leaves it on the main thread, with no event.
TEST_P(Net3rdFacadeTest, ClosedAndFailedClientsLeaveTheDispatch) {
    auto c = Open();
    EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 1u);
    {
        // A client joins the update list when constructed and leaves it when destroyed, hence the
        // inner scope: the count goes from 1 to 3 and back. The requested 4096 is raised to 32768,
        // while 65535 is kept.
        SimpleScoket::SocketClient local(4096);
        EXPECT_EQ(local.MaxPacketSize, 32768);
        EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 2u);
        SimpleScoket::SocketClient big(65535);
        EXPECT_EQ(big.MaxPacketSize, 65535);
    }
    EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 1u);
    // Closing the client beneath the facade tests the client's own way out of the list, without
    // the facade's Close.
    auto* client = static_cast<InterSock_3rd*>(F().Transport())->Client();
    EXPECT_TRUE(client->Close());
    EXPECT_TRUE(c.SeesClose());
    ASSERT_TRUE(PumpUntil(E(), [&] { return SimpleScoket::SocketClient::UpdateListSize() == 0; }));
    E().RunFrames(5);
    if (GetParam() == 0) EXPECT_EQ(evts.size(), 1u);  // no event for a local close
    else EXPECT_EQ(evts.back().code, 1);              // the receive thread reports its end

    // Listening first yields a port number that was just free; closing the listener then makes a
    // connect to it fail.
    test::TestPeer refused;
    int port = refused.Port();
    refused.StopListening();
    evts.clear();
    F().Connect("127.0.0.1", port);
    // The client is listed as soon as Connect returns, before the outcome is known, so the failure
    // has to take it out again.
    EXPECT_EQ(SimpleScoket::SocketClient::UpdateListSize(), 1u);
    ASSERT_TRUE(PumpUntil(E(), [&] { return SimpleScoket::SocketClient::UpdateListSize() == 0; }));
    E().RunFrames(3);
    EXPECT_TRUE(evts.empty());
    EXPECT_FALSE(F().IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Modes, Net3rdFacadeTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Async" : "Thread"; });

}  // namespace
}  // namespace kestrel::net
