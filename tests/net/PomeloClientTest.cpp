// The Pomelo client against the real Pomelo 2.2.7 server (with and without a route
// dictionary), through a recording relay, and against a scripted fake server for what a real
// one never sends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "net/IoService.h"
#include "net/PomeloClient.h"
#include "net/PomeloMessage.h"
#include "net/PomeloPackage.h"
#include "net/PomeloTestSupport.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

using test::WaitReal;
using json = nlohmann::json;
using S = PomeloClient::NetWorkState;

// What one client reported, from the I/O thread. Callbacks keep it alive: they may still run
// after the test dropped its client.
struct Seen : std::enable_shared_from_this<Seen> {
    std::mutex m;
    std::vector<S> states;
    std::string handshake;
    std::map<uint32_t, std::string> responses;
    std::vector<std::string> pushes;
    bool bConnected = false;

    template <class F>
    auto With(F f) {
        std::lock_guard<std::mutex> lock(m);
        return f();
    }
    bool Has(S s) {
        return With([&] { return std::find(states.begin(), states.end(), s) != states.end(); });
    }
    bool Handshaked() {
        return With([&] { return !handshake.empty(); });
    }
    size_t Responses() {
        return With([&] { return responses.size(); });
    }
    size_t Pushes() {
        return With([&] { return pushes.size(); });
    }
};

class PomeloClientTest : public test::ShellFixture {
protected:
    // A client with its callbacks wired into seen, connected to port with the handshake.
    std::shared_ptr<PomeloClient> Open(int port, Seen& seen, PomeloClient::Options o = {}) {
        auto pc = PomeloClient::Create(o);
        pc->NetWorkStateChangedEvent = [keep = seen.shared_from_this(), &seen](S s) { seen.With([&] { seen.states.push_back(s); }); };
        std::weak_ptr<PomeloClient> weak = pc;
        pc->InitClient("127.0.0.1", port, [weak, keep = seen.shared_from_this(), &seen] {
            if (auto p = weak.lock()) p->Connect("{\"who\":\"test\"}", [keep = seen.shared_from_this(), &seen](const std::string& reply) {
                seen.With([&] { seen.handshake = reply; });
            });
        });
        return pc;
    }
    void Ask(PomeloClient& pc, Seen& seen, const std::string& route, const std::string& body) {
        uint32_t id = pc.RequestId();
        uint32_t got = pc.Request(route, body, [keep = seen.shared_from_this(), &seen, id](const std::string& r) { seen.With([&] { seen.responses[id] = r; }); });
        EXPECT_EQ(got, id);
    }
    // The log hooks run on the main thread: hand them what the I/O thread logged.
    bool Logged(test::LogRecorder& log, const std::string& text) {
        engine::Log::DispatchPending();
        return log.Contains(text);
    }
};

class PomeloClientRealServer : public PomeloClientTest, public ::testing::WithParamInterface<bool> {};

// Handshake, requests, a push, and on the wire: routes compressed exactly when the server
// offers a dictionary, in both directions.
TEST_P(PomeloClientRealServer, TalksToTheServerInItsRouteForm) {
    const bool bDict = GetParam();
    auto& server = test::PomeloServer::Shared(bDict);
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    test::TcpRelay relay(server.Port());
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(relay.Port(), seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Handshaked(); }, 10));
    EXPECT_TRUE(seen.Has(S::CONNECTING));
    EXPECT_TRUE(seen.Has(S::CONNECTED));
    json reply = json::parse(seen.handshake);
    EXPECT_EQ(reply["code"], 200);
    EXPECT_EQ(reply["sys"]["heartbeat"], 3);
    EXPECT_EQ(reply["sys"].contains("dict"), bDict);

    // Two requests in a row: consecutive ids, each answered under its own id.
    uint32_t first = pc->RequestId();
    Ask(*pc, seen, "connector.entryHandler.entry", R"({"n":1})");
    Ask(*pc, seen, "connector.entryHandler.entry", R"({"n":2,"text":"中文"})");
    ASSERT_TRUE(WaitReal([&] { return seen.Responses() == 2; }, 10));
    EXPECT_EQ(json::parse(seen.responses[first])["msg"]["n"], 1);
    EXPECT_EQ(json::parse(seen.responses[first + 1])["msg"]["n"], 2);
    EXPECT_EQ(json::parse(seen.responses[first + 1])["msg"]["text"], "中文");

    int token = pc->On("onChat", [keep = seen.shared_from_this(), &seen](const std::string& body) { seen.With([&] { seen.pushes.push_back(body); }); });
    EXPECT_GT(token, 0);
    Ask(*pc, seen, "connector.entryHandler.join", R"({"uid":"u1"})");
    ASSERT_TRUE(WaitReal([&] { return seen.Responses() == 3; }, 10));  // the server joins asynchronously
    Ask(*pc, seen, "connector.entryHandler.chat", R"({"text":"hello"})");
    ASSERT_TRUE(WaitReal([&] { return seen.Pushes() == 1 && seen.Responses() == 4; }, 10));
    EXPECT_EQ(json::parse(seen.pushes[0])["text"], "hello");
    EXPECT_EQ(json::parse(seen.pushes[0])["from"], "u1");

    // The wire: the client's handshake, ack, then data packages whose routes are codes with a
    // dictionary and text without one; the server's push likewise.
    auto sent = test::SplitPackages(relay.ClientBytes());
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent[0].first, int(PomeloPackageType::eHandshake));
    json hs = json::parse(sent[0].second);
    EXPECT_EQ(hs["sys"]["type"], "kestrel-cpp");
    EXPECT_EQ(hs["user"]["who"], "test");
    EXPECT_EQ(sent[1].first, int(PomeloPackageType::eHandshakeAck));
    PomeloRouteDict dict;
    if (bDict)
        for (auto& [route, code] : reply["sys"]["dict"].items()) dict.Add(route, code.get<int>());
    int requests = 0;
    for (auto& [type, body] : sent) {
        if (type != int(PomeloPackageType::eData)) continue;
        PomeloMessage m;
        std::string error;
        ASSERT_TRUE(PomeloMessage::Decode(body, &dict, m, error)) << error;
        EXPECT_EQ(m.bRouteCompressed, bDict) << m.route;
        EXPECT_EQ(m.id, first + uint32_t(requests));
        ++requests;
    }
    EXPECT_EQ(requests, 4);
    bool bPushSeen = false;
    for (auto& [type, body] : test::SplitPackages(relay.ServerBytes())) {
        PomeloMessage m;
        std::string error;
        if (type != int(PomeloPackageType::eData) || !PomeloMessage::Decode(body, &dict, m, error)) continue;
        if (m.type != PomeloMessageType::ePush) continue;
        bPushSeen = true;
        EXPECT_EQ(m.route, "onChat");
        EXPECT_EQ(m.bRouteCompressed, bDict);
    }
    EXPECT_TRUE(bPushSeen);

    // Off: the next push reaches nobody.
    pc->Off(token);
    Ask(*pc, seen, "connector.entryHandler.chat", R"({"text":"again"})");
    ASSERT_TRUE(WaitReal([&] { return seen.Responses() == 5; }, 10));
    EXPECT_EQ(seen.Pushes(), 1u);

    pc->Disconnect();
    ASSERT_TRUE(WaitReal([&] { return seen.Has(S::CLOSED); }, 5));
    EXPECT_EQ(pc->State(), S::CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Dictionary, PomeloClientRealServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDictionary" : "PlainRoutes"; });

TEST_F(PomeloClientTest, AKickIsReportedAsDisconnectedWithTheReason) {
    auto& server = test::PomeloServer::Shared(true);
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    test::LogRecorder log;
    test::TcpRelay relay(server.Port());
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(relay.Port(), seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Handshaked(); }, 10));
    pc->Request("connector.entryHandler.kick", R"({"reason":"maintenance 维护"})", nullptr);
    ASSERT_TRUE(WaitReal([&] { return seen.Has(S::DISCONNECTED); }, 10));
    EXPECT_TRUE(Logged(log, "kicked by the server: maintenance 维护"));
    // The end is reported once: the socket closing after the kick adds nothing. Once the relay
    // has closed both ends, the client's I/O thread runs its handlers a few rounds (the socket's
    // end among them) before the count is read.
    ASSERT_TRUE(WaitReal([&] { return relay.Ended(); }, 10));
    std::atomic<int> rounds{0};
    std::function<void()> round = [&] {
        if (++rounds < 5) net::IoService::Post(round);
    };
    net::IoService::Post(round);
    ASSERT_TRUE(WaitReal([&] { return rounds >= 5; }, 10));
    seen.With([&] { EXPECT_EQ(std::count(seen.states.begin(), seen.states.end(), S::DISCONNECTED), 1); });
    EXPECT_FALSE(seen.Has(S::ERROR));
}

TEST_F(PomeloClientTest, AServerThatStopsEndsTheConnection) {
    test::PomeloServer server({false, 3});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(server.Port(), seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Handshaked(); }, 10));
    server.Stop();
    ASSERT_TRUE(WaitReal([&] { return seen.Has(S::DISCONNECTED) || seen.Has(S::ERROR); }, 10));
}

// The network goes silent (both connections stay open): nothing arrives for twice the
// heartbeat interval, and the client gives up with TIMEOUT.
TEST_F(PomeloClientTest, SilenceForTwiceTheHeartbeatIsATimeout) {
    test::PomeloServer server({false, 0.5});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    test::TcpRelay relay(server.Port());
    test::LogRecorder log;
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(relay.Port(), seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Handshaked(); }, 10));
    // Heartbeats flow while the network works: three of them span well past the 1 s time-out,
    // and the connection stays up all along.
    auto beats = [&] {
        int n = 0;
        for (auto& p : test::SplitPackages(relay.ClientBytes())) n += p.first == int(PomeloPackageType::eHeartbeat);
        return n;
    };
    ASSERT_TRUE(WaitReal([&] { return beats() >= 3 || pc->State() != S::CONNECTED; }, 10));
    EXPECT_EQ(pc->State(), S::CONNECTED);
    EXPECT_GE(beats(), 3);
    relay.SetSilent(true);
    ASSERT_TRUE(WaitReal([&] { return seen.Has(S::TIMEOUT); }, 5));
    EXPECT_TRUE(Logged(log, "nothing received for 1 s"));
    relay.SetSilent(false);
}

// An idle connection lives on its heartbeats: with a 0.5 s interval, twelve heartbeats each way
// (6 s, six times the silence after which the server drops a client), and the server
// still answers at the end.
TEST_F(PomeloClientTest, HeartbeatsKeepAnIdleConnection) {
    test::PomeloServer server({true, 0.5});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    test::TcpRelay relay(server.Port());
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(relay.Port(), seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Handshaked(); }, 10));
    auto beats = [](const std::vector<uint8_t>& bytes) {
        int n = 0;
        for (auto& p : test::SplitPackages(bytes)) n += p.first == int(PomeloPackageType::eHeartbeat);
        return n;
    };
    ASSERT_TRUE(WaitReal([&] {
        return (beats(relay.ClientBytes()) >= 12 && beats(relay.ServerBytes()) >= 12) || pc->State() != S::CONNECTED;
    }, 60));
    EXPECT_EQ(pc->State(), S::CONNECTED);
    Ask(*pc, seen, "connector.entryHandler.echo", R"({"still":"here"})");
    ASSERT_TRUE(WaitReal([&] { return seen.Responses() == 1; }, 10));
    EXPECT_EQ(json::parse(seen.responses.begin()->second)["still"], "here");
}

TEST_F(PomeloClientTest, ARefusedConnectionIsAnError) {
    int port;
    {
        test::FakePomeloServer closed("", {});
        port = closed.Port();
    }  // nobody listens there any more
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = Open(port, seen);
    ASSERT_TRUE(WaitReal([&] { return seen.Has(S::ERROR); }, 10));
    seen.With([&] { EXPECT_EQ(seen.states, (std::vector<S>{S::CONNECTING, S::ERROR})); });
}

std::vector<uint8_t> Pkg(PomeloPackageType t, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    PomeloPackage::Encode(t, body, out);
    return out;
}

// What no sane server sends ends the connection as ERROR with the reason logged, never a read
// past the package.
TEST_F(PomeloClientTest, MalformedPackagesAreProtocolErrors) {
    const std::string ok = R"({"code":200,"sys":{"heartbeat":0,"dict":{"on.x":1}}})";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<uint8_t> after;
        const char* logged;
    } cases[] = {
        {"refused handshake", R"({"code":500})", {}, "refused the handshake with code 500"},
        {"old client", R"({"code":501})", {}, "refuses this client's version"},
        {"reply not JSON", "nonsense", {}, "the handshake reply is not a JSON object"},
        {"unknown package type", ok, {9, 0, 0, 0}, "unknown package type 9"},
        {"package over the limit", ok, {4, 0, 0x10, 0x01}, "package of 4097 bytes exceeds the limit of 4096"},
        {"route overruns its package", ok, Pkg(PomeloPackageType::eData, {0x06, 200, 'x'}), "route of 200 bytes overruns its package"},
        {"id overruns its package", ok, Pkg(PomeloPackageType::eData, {0x04, 0x81}), "message id overruns its package"},
        {"route code not in the dictionary", ok, Pkg(PomeloPackageType::eData, {0x07, 0, 2, '{', '}'}), "route code 2 is not in the dictionary"},
        {"unknown message type", ok, Pkg(PomeloPackageType::eData, {0x0A}), "unknown message type 5"},
    };
    for (auto& c : cases) {
        test::FakePomeloServer fake(c.reply, c.after);
        test::LogRecorder log;
        auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
        PomeloClient::Options o;
        o.maxBodySize = 4096;
        auto pc = Open(fake.Port(), seen, o);
        ASSERT_TRUE(WaitReal([&] { return seen.Has(S::ERROR); }, 10)) << c.name;
        EXPECT_TRUE(Logged(log, c.logged)) << c.name;
        EXPECT_FALSE(seen.Has(S::DISCONNECTED)) << c.name;
    }
}

// A body that is not JSON reaches the callback as {} (with a warning), and the connection
// carries on; so does a response nobody waits for.
TEST_F(PomeloClientTest, UnreadableBodiesArriveAsEmptyObjects) {
    std::vector<uint8_t> after = Pkg(PomeloPackageType::eData, {0x06, 1, 'p', 'n', 'o', 't', ' ', 'j', 's', 'o', 'n'});
    auto more = Pkg(PomeloPackageType::eData, {0x04, 0x63, '{', '}'});  // response to id 99
    after.insert(after.end(), more.begin(), more.end());
    more = Pkg(PomeloPackageType::eData, {0x16, 1, 'p', 0x1f, 0x8b});  // gzip-compressed push
    after.insert(after.end(), more.begin(), more.end());
    test::FakePomeloServer fake(R"({"code":200,"sys":{}})", after);
    test::LogRecorder log;
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto pc = PomeloClient::Create();
    pc->NetWorkStateChangedEvent = [keep = seen.shared_from_this(), &seen](S s) { seen.With([&] { seen.states.push_back(s); }); };
    pc->On("p", [keep = seen.shared_from_this(), &seen](const std::string& body) { seen.With([&] { seen.pushes.push_back(body); }); });
    std::weak_ptr<PomeloClient> weak = pc;
    pc->InitClient("127.0.0.1", fake.Port(), [weak] {
        if (auto p = weak.lock()) p->Connect("", nullptr);
    });
    ASSERT_TRUE(WaitReal([&] { return seen.Pushes() == 2; }, 10));
    EXPECT_EQ(seen.pushes[0], "{}");
    EXPECT_EQ(seen.pushes[1], "{}");
    EXPECT_EQ(pc->State(), S::CONNECTED);
    EXPECT_TRUE(Logged(log, "is not JSON; {} delivered instead"));
    EXPECT_TRUE(Logged(log, "response to request 99, which is not waiting"));
    EXPECT_TRUE(Logged(log, "compressed body on \"p\" cannot be read"));
    EXPECT_EQ(json::parse(fake.Handshake())["user"], json::object());
}

}  // namespace
}  // namespace kestrel
