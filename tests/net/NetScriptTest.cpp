/*
 * Checks the network layer from the Lua side: socket hooks, NetMsg handlers and the errors that
 * the bindings raise. Scripts collect what they see in Lua globals, and the test pumps frames and
 * reads those globals back with Eval. The connections themselves are real, with the peer at the
 * other end. One test follows a connection through its hooks and packets, the other closes it from
 * inside a hook.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "boot/MiscCTool.h"
#include "facades/EventManager.h"
#include "net/NetFacade.h"
#include "net/NetTestPeer.h"
#include "scripting/LuaTestSupport.h"

namespace kestrel::net {
namespace {

using test::B;
using test::Bytes;

// The scripts' side: socket hooks set from Lua run on the main thread (a hook that fails is
// logged and the connection goes on), NetMsg reaches a Lua handler, and the bindings' errors.
class NetScriptTest : public test::LuaFixture {
protected:
    void SetUp() override {
        LuaFixture::SetUp();
        EventManager::Inst().Clear();
    }
    void TearDown() override {
        EventManager::Inst().Clear();
        // The hooks refer to Lua functions, so they are dropped before the base class takes the
        // Lua side down.
        MiscCTool::SetSckLuaCb({}, {}, {});
        LuaFixture::TearDown();
    }
    test::TestPeer peer;
};

TEST_F(NetScriptTest, HooksRunOnTheMainThreadAndPacketsReachLua) {
    test::LogCapture log;
    // The connected hook fails on purpose after noting its call. Lua counts the event's arguments
    // from 1, so a[5] is the payload; it goes through tostring because table.concat does not
    // accept nil.
    Run(R"(
        hooks = {}
        MiscCTool.SetSckLuaCb(
            function(sck, tag) hooks[#hooks + 1] = "inited " .. tag .. " " .. sck.tag; sck:SetNoDelay(true) end,
            function(sck, tag) hooks[#hooks + 1] = "connected " .. tag; error("hook failure") end,
            function(tag) hooks[#hooks + 1] = "mode " .. tag; return 1 end)
        got = {}
        EventManager.Inst:_Register(1, function(a)
            got[#got + 1] = table.concat({a[1], a[2], a[3], a[4], tostring(a[5]), a[6]}, ",")
        end)
    )");
    Run("NetFacade.Inst:Connect(1, '127.0.0.1', " + std::to_string(peer.Port()) + ", 'jp1')");
    auto c = peer.Accept();
    ASSERT_TRUE(test::PumpUntil(E(), [&] { return Eval("#got") == "1"; }));
    // The mode entry comes after the failing hook, so the error did not stop the connection from
    // being set up.
    EXPECT_EQ(Eval("table.concat(hooks, '|')"), "inited SocketClient:1 SocketClient:1|connected SocketClient:1|mode SocketClient:1");
    // A connect event has both commands 0, no payload and length 0.
    EXPECT_EQ(Eval("got[1]"), "1,101,0,0,nil,0");
    EXPECT_TRUE(log.Contains("MiscCTool.OnConnectSck: the script hook failed", engine::LogLevel::eError));
    EXPECT_TRUE(log.Contains("sk mode: 1", engine::LogLevel::eInfo));

    // A Lua string serves as the payload: 8 + 3 = 11 bytes. A nil payload with length 0 sends the
    // bare header of 8.
    Run("NetFacade.Inst:SendData(1, 3, 4, 'abc', 3); NetFacade.Inst:SendData(1, 5, 6, nil, 0)");
    auto p = test::ReadGamePacket(c, true);
    EXPECT_EQ(p.size, 11);
    EXPECT_EQ(p.payload, B({'a', 'b', 'c'}));
    EXPECT_EQ(test::ReadGamePacket(c, true).size, 8);
    c.Send(test::GamePacket(true, 7, 8, B({'x', 'y'})));
    ASSERT_TRUE(test::PumpUntil(E(), [&] { return Eval("#got") == "2"; }));
    // The payload arrives as a Lua string, with its length as a separate argument.
    EXPECT_EQ(Eval("got[2]"), "1,100,7,8,xy,2");

    // The C++ exceptions reach the script as Lua errors with their text intact, including the
    // number or size that was refused.
    EXPECT_NE(ErrorOf("NetFacade.Inst:SendData(1, 1, 1, 'ab', 3)").find("the payload holds 2 bytes, 3 declared"), std::string::npos);
    EXPECT_NE(ErrorOf("NetFacade.Inst:IsConnected(4)").find("IsConnected: connection number 4"), std::string::npos);
    EXPECT_NE(ErrorOf("NetFacade.Inst:AddMsg(100, 0, nil)").find("AddMsg: connection number 0 has no queue"), std::string::npos);
    EXPECT_NE(ErrorOf("NetFacade.OnClose(103, 4, nil)").find("OnClose: connection number 4 has no queue"), std::string::npos);
    EXPECT_NE(ErrorOf("NetFacade.Inst:Connect(1, '::1', 1)").find("Connect: ::1 has no IPv4 address"), std::string::npos);
    EXPECT_NE(ErrorOf("Net3rdFacade.Inst:Send(1)").find("takes (data, size) or (cmd, data, size)"), std::string::npos);
    Run("NetFacade.bDestroy = true");
    EXPECT_TRUE(NetFacade::bDestroy);
    // The flag is static and outlives this fixture, so it is put back before another test can see
    // it.
    NetFacade::bDestroy = false;
}

// A hook that closes its own connection, in the connect and in its completion: nothing is
// delivered for it and nothing is left open.
TEST_F(NetScriptTest, AHookThatClosesItsConnection) {
    for (const char* which : {"inited", "connected"}) {
        SCOPED_TRACE(which);
        // The hooks read the global when they are called, so one script serves both rounds. The
        // event manager is cleared each time, or the first round's handler would also add to got.
        Run(std::string("which = '") + which + "'" + R"(
            got = 0
            MiscCTool.SetSckLuaCb(
                function(sck, tag) if which == "inited" then NetFacade.Inst:Disconnect(1) end end,
                function(sck, tag) if which == "connected" then NetFacade.Inst:Disconnect(1) end end,
                nil)
            EventManager.Inst:Clear()
            EventManager.Inst:_Register(1, function(a) got = got + 1 end)
        )");
        Run("NetFacade.Inst:Connect(1, '127.0.0.1', " + std::to_string(peer.Port()) + ")");
        if (std::string(which) == "connected") {
            auto c = peer.Accept();
            // The hook runs only when a frame completes the connect, so each look at the socket
            // lasts just 2 ms; a long wait here would hold back the frames that lead to the close.
            ASSERT_TRUE(test::PumpUntil(E(), [&] { return c.SeesClose(0.002); }));
        } else {
            // Closed before its connect went out: whatever reached the peer is closed at once.
            try {
                // Accept throws when no connection arrives within half a second, and that outcome
                // is as valid as one that arrives and is closed.
                auto c = peer.Accept(0.5);
                EXPECT_TRUE(c.SeesClose());
            } catch (const std::runtime_error&) {
            }
        }
        // Ten more frames give a late event the chance to be counted before got is compared with
        // 0.
        E().RunFrames(10);
        EXPECT_EQ(Eval("got"), "0");
        EXPECT_EQ(Eval("NetFacade.Inst:IsConnected(1)"), "false");
    }
}

}  // namespace
}  // namespace kestrel::net
