// PomeloFacade against the real Pomelo server: ids, the per-frame delivery on the bus, push
// subscriptions, Close discarding what was not delivered, and the state events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "boot/ShellError.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"
#include "net/PomeloFacade.h"
#include "net/PomeloTestSupport.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

using json = nlohmann::json;
using test::EventRecorder;

enum : int { ENTRY = 10, JOIN = 11, CHAT = 12, KICK = 13, ECHO = 14, ON_CHAT = 20, NAMELESS = 21, ON_CHAT_TOO = 22 };

class PomeloFacadeTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        P = PomeloFacade::Inst();
        P->RegEvent(ENTRY, "connector.entryHandler.entry");
        P->RegEvent(JOIN, "connector.entryHandler.join");
        P->RegEvent(CHAT, "connector.entryHandler.chat");
        P->RegEvent(KICK, "connector.entryHandler.kick");
        P->RegEvent(ECHO, "connector.entryHandler.echo");
        P->RegEvent(ON_CHAT, "onChat");
    }
    // Runs frames (the facade drains once per frame) until pred holds; the peer is real, so
    // the limit is real time.
    bool Pump(const std::function<bool()>& pred, double seconds = 10) {
        return test::WaitReal([&] {
            E().RunFrames(1);
            return pred();
        }, seconds);
    }
    static int State(const EventArgs& a) { return json::parse(a.at(2).ToText())["state"].get<int>(); }
    bool Connected(test::PomeloServer& server, EventRecorder& handshaked) {
        EXPECT_TRUE(server.Error().empty()) << server.Error();
        P->Connect("127.0.0.1", server.Port());
        return Pump([&] { return !handshaked.calls.empty(); });
    }
    PomeloFacade* P = nullptr;
};

TEST_F(PomeloFacadeTest, ConnectIdsRequestIdsAndResponsesOnTheBus) {
    auto& server = test::PomeloServer::Shared(true);
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    EXPECT_EQ(PomeloFacade::Inst(), P);
    EXPECT_EQ(P->GetSceneObject().GetName(), "PomeloFacade");
    EXPECT_EQ(P->GetEvtName(ENTRY), "connector.entryHandler.entry");
    EXPECT_EQ(P->GetEvtName(99), "");
    EventRecorder state(static_cast<int>(EEvent::NetWorkSate)), handshaked(static_cast<int>(EEvent::HandShaked)), entry(ENTRY);

    EXPECT_EQ(P->Request(ENTRY, "{}"), -1);  // no client
    EXPECT_EQ(P->Connect("127.0.0.1", server.Port()), 0);
    EXPECT_EQ(P->Connect("127.0.0.1", server.Port()), 1);
    EXPECT_EQ(P->Connect("127.0.0.1", server.Port()), 2);
    EXPECT_EQ(P->Request(ENTRY, "{}"), -1);  // handshake not done
    EXPECT_FALSE(P->IsConnected());
    ASSERT_TRUE(Pump([&] { return !handshaked.calls.empty(); }));
    EXPECT_TRUE(P->IsConnected());
    const EventArgs& hs = handshaked.calls[0];
    ASSERT_EQ(hs.size(), 3u);
    EXPECT_EQ(hs[0].ToInt32(), 2);
    EXPECT_EQ(hs[1].ToInt32(), 0);
    json reply = json::parse(hs[2].ToText());
    EXPECT_EQ(reply["code"], 200);
    EXPECT_TRUE(reply["sys"]["dict"].contains("connector.entryHandler.entry"));

    EXPECT_EQ(P->Request(99, "{}"), 0);  // no name registered
    int a = P->Request(ENTRY, R"({"n":1})");
    int b = P->Request(ENTRY, R"({"n":2})");
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    ASSERT_TRUE(Pump([&] { return entry.calls.size() == 2; }));
    for (const EventArgs& r : entry.calls) {
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].ToInt32(), ENTRY);
        json body = json::parse(r[2].ToText());
        EXPECT_EQ(r[1].ToInt32(), body["msg"]["n"].get<int>() == 1 ? a : b) << r[2].ToText();
    }

    // Only the last connection was heard: one handshake, and its CONNECTING and CONNECTED.
    EXPECT_EQ(handshaked.calls.size(), 1u);
    ASSERT_EQ(state.calls.size(), 2u);
    for (const EventArgs& s : state.calls) {
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0].ToInt32(), 1);
        EXPECT_EQ(s[1].ToInt32(), 0);
    }
    EXPECT_EQ(state.calls[0][2].ToText(), R"({"state":1})");
    EXPECT_EQ(state.calls[1][2].ToText(), R"({"state":2})");
}

TEST_F(PomeloFacadeTest, ARequestBodyMustBeAJsonObject) {
    auto& server = test::PomeloServer::Shared(false);
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked)), entry(ENTRY);
    ASSERT_TRUE(Connected(server, handshaked));
    for (const char* bad : {"[1,2]", "42", "\"text\"", "{\"open\":", "not json"})
        EXPECT_THROW(P->Request(ENTRY, bad), ShellError) << bad;
    int id = P->Request(ENTRY, "");  // empty: {}
    ASSERT_TRUE(Pump([&] { return !entry.calls.empty(); }));
    EXPECT_EQ(entry.calls[0][1].ToInt32(), id);
    json msg = json::parse(entry.calls[0][2].ToText())["msg"];
    msg.erase("__route__");  // the server's own addition
    EXPECT_EQ(msg, json::object());
}

TEST_F(PomeloFacadeTest, OnCancelOnAndOnAgainForAPushedEvent) {
    auto& server = test::PomeloServer::Shared(false);
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked)), onChat(ON_CHAT), chat(CHAT), join(JOIN), nameless(NAMELESS);
    P->On(ON_CHAT);  // no client yet: nothing
    ASSERT_TRUE(Connected(server, handshaked));
    P->Request(JOIN, R"({"uid":"p1"})");
    ASSERT_TRUE(Pump([&] { return join.calls.size() == 1; }));
    auto say = [&](const std::string& text) {
        size_t before = chat.calls.size();
        P->Request(CHAT, json{{"text", text}}.dump());
        // The push leaves the server before the answer to the request that caused it.
        return Pump([&] { return chat.calls.size() == before + 1; });
    };

    P->On(ON_CHAT);
    P->On(ON_CHAT);   // subscribed once
    P->On(NAMELESS);  // no name: nothing
    ASSERT_TRUE(say("one"));
    ASSERT_EQ(onChat.calls.size(), 1u);
    EXPECT_EQ(onChat.calls[0][0].ToInt32(), ON_CHAT);
    EXPECT_EQ(onChat.calls[0][1].ToInt32(), 0);
    EXPECT_EQ(json::parse(onChat.calls[0][2].ToText())["text"], "one");

    P->CancelOn(ON_CHAT);
    ASSERT_TRUE(say("two"));
    EXPECT_EQ(onChat.calls.size(), 1u);

    P->On(ON_CHAT);
    ASSERT_TRUE(say("three"));
    ASSERT_EQ(onChat.calls.size(), 2u);
    EXPECT_EQ(json::parse(onChat.calls[1][2].ToText())["text"], "three");
    EXPECT_TRUE(nameless.calls.empty());

    // A second id under the same name has a subscription of its own.
    EventRecorder onChatToo(ON_CHAT_TOO);
    P->RegEvent(ON_CHAT_TOO, "onChat");
    P->On(ON_CHAT_TOO);
    ASSERT_TRUE(say("four"));
    EXPECT_EQ(onChat.calls.size(), 3u);
    EXPECT_EQ(onChatToo.calls.size(), 1u);
    P->CancelOn(ON_CHAT);
    ASSERT_TRUE(say("five"));
    EXPECT_EQ(onChat.calls.size(), 3u);
    ASSERT_EQ(onChatToo.calls.size(), 2u);
    EXPECT_EQ(onChatToo.calls[1][0].ToInt32(), ON_CHAT_TOO);
}

TEST_F(PomeloFacadeTest, CloseDiscardsMessagesNotYetDelivered) {
    auto& server = test::PomeloServer::Shared(true);
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked)), echo(ECHO), state(static_cast<int>(EEvent::NetWorkSate));
    ASSERT_TRUE(Connected(server, handshaked));
    P->Request(ECHO, R"({"late":true})");
    // The answer is queued on the I/O thread; no frame runs, so it is not delivered.
    ASSERT_TRUE(test::WaitReal([&] { return P->PendingCount() == 1; }, 10));
    size_t states = state.calls.size();
    P->Close();
    EXPECT_FALSE(P->IsConnected());
    EXPECT_EQ(P->PendingCount(), 0u);
    E().RunFrames(30);
    EXPECT_TRUE(echo.calls.empty());
    EXPECT_EQ(state.calls.size(), states);  // not even the client's CLOSED
    EXPECT_EQ(P->Request(ECHO, "{}"), -1);
}

TEST_F(PomeloFacadeTest, AKickAndAServerStopRaiseTheirStates) {
    test::PomeloServer own({false, 3});
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked)), state(static_cast<int>(EEvent::NetWorkSate));
    ASSERT_TRUE(Connected(own, handshaked));
    P->Request(KICK, R"({"reason":"bye"})");
    ASSERT_TRUE(Pump([&] { return State(state.calls.back()) == 3; }));
    EXPECT_FALSE(P->IsConnected());
    EXPECT_EQ(P->Request(ECHO, "{}"), -1);

    handshaked.calls.clear();
    state.calls.clear();
    ASSERT_TRUE(Connected(own, handshaked));
    own.Stop();
    ASSERT_TRUE(Pump([&] { return !state.calls.empty() && State(state.calls.back()) >= 3; }));
    int s = State(state.calls.back());
    EXPECT_TRUE(s == 3 || s == 5) << s;
}

// A silent server (it answered the handshake with a 0.1 s heartbeat, then nothing) raises
// NetWorkSate with TIMEOUT: the arguments 1, 0 and {"state":4}.
TEST_F(PomeloFacadeTest, ATimeoutRaisesItsStateEvent) {
    test::FakePomeloServer fake(R"({"code":200,"sys":{"heartbeat":0.1}})", {});
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked)), state(static_cast<int>(EEvent::NetWorkSate));
    P->Connect("127.0.0.1", fake.Port());
    ASSERT_TRUE(Pump([&] { return !state.calls.empty() && State(state.calls.back()) == 4; }, 5));
    EXPECT_EQ(handshaked.calls.size(), 1u);
    const EventArgs& t = state.calls.back();
    EXPECT_EQ(t[0].ToInt32(), 1);
    EXPECT_EQ(t[1].ToInt32(), 0);
    EXPECT_EQ(t[2].ToText(), R"({"state":4})");
    EXPECT_FALSE(P->IsConnected());
}

// A handler may close or reconnect in the middle of a frame's messages: what the replaced
// connection still had queued is not delivered.
TEST_F(PomeloFacadeTest, AHandlerThatClosesStopsTheRestOfTheOldConnection) {
    auto& server = test::PomeloServer::Shared(true);
    EventRecorder handshaked(static_cast<int>(EEvent::HandShaked));
    ASSERT_TRUE(Connected(server, handshaked));
    int delivered = 0;
    EventManager::Inst().Register(ECHO, EventHandler_mgr(this, &delivered, [&](EventArgs&) {
        ++delivered;
        P->Close();
    }));
    P->Request(ECHO, "{}");
    P->Request(ECHO, "{}");
    ASSERT_TRUE(test::WaitReal([&] { return P->PendingCount() == 2; }, 10));
    E().RunFrames(2);
    EXPECT_EQ(delivered, 1);
    EventManager::Inst().UnRegister(ECHO, EventHandler_mgr(this, &delivered, [](EventArgs&) {}));
}

}  // namespace
}  // namespace kestrel
