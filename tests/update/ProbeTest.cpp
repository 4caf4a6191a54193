/*
 * Tests two ways of measuring a connection. The HTTP probe runs as a routine against a loopback
 * server that answers normally, late, with an error or with a huge body, and its result fields are
 * compared with the engine's clock. The ping indicator is first driven by hand with chosen delays,
 * to check delay classes, glyphs, colours and text, and then by real ICMP echoes to the loopback
 * address. Its address and interval are static, so they are cleared after each test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/Image.h"
#include "engine/Ping.h"
#include "engine/Text.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttp.h"
#include "update/NetPing.h"
#include "update/PingTools.h"

using kestrel::NetPing;
using kestrel::PingTools;
using kestrel::test::LoopbackHttp;

namespace {

// 64 MiB, far more than the probe needs: one percent is about 671,089 bytes, reached within 11
// chunks of 64 KiB.
constexpr size_t BIG = 64u << 20;

// Hosts the probe, since a routine needs a component to run on, and notes the engine time on both
// sides of the await so that tests can compare it with the probe's own figure.
class Prober : public engine::Behaviour {
    KESTREL_COMPONENT(Prober, engine::Behaviour)
public:
    engine::Routine Run(std::string url, float limit) {
        start = engine::Time::GetRealtimeSinceStartup();
        co_await probe.Ping(std::move(url), limit);
        end = engine::Time::GetRealtimeSinceStartup();
        bDone = true;
    }
    NetPing probe;
    double start = 0, end = 0;
    bool bDone = false;
};

class NetPingTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A process-wide setting, put back to 0 in TearDown.
        engine::WebRequest::SetPumpWait(0.01);
        http.server.Get("/ping.txt", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        http.server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            http.Stall(3);
            res.set_content("late", "text/plain");
        });
        http.server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("boom", "text/plain");
        });
        http.server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            // Hands the body out in pieces as the client takes them. A failed write returns false,
            // which ends the response once the client has gone, and bigSent counts only pieces
            // that were written.
            res.set_content_provider(BIG, "application/octet-stream", [this](size_t offset, size_t length, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'b');
                size_t n = std::min(chunk.size(), length);
                if (!sink.write(chunk.data(), n)) return false;
                bigSent += n;
                return true;
            });
        });
        http.Start();
    }
    void TearDown() override {
        // The engine goes away between the two halves of stopping the server. The large-body test
        // has already made these three calls itself, so each must tolerate being repeated.
        http.BeginStop();
        m_engine.reset();
        http.Stop();
        engine::WebRequest::SetPumpWait(0);
        EngineFixture::TearDown();
    }

    Prober& Probe(const std::string& path, float limit) {
        auto* p = engine::SceneObject::Create("probe")->AddComponent<Prober>();
        p->StartRoutine(p->Run(http.Url(path), limit));
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After 2000
        // frames without a result the test fails, naming the path.
        EXPECT_TRUE(E().RunUntil([&] { return p->bDone; }, 2000)) << path;
        return *p;
    }

    LoopbackHttp http;
    // Atomic because the server's handler threads add to it while the test thread reads it.
    std::atomic<size_t> bigSent{0};
};

TEST_F(NetPingTest, AnsweringServerIsReachable) {
    auto& p = Probe("/ping.txt", 3);
    EXPECT_FALSE(p.probe.IsBad());
    EXPECT_GT(p.probe.time, 0.0f);
    // The probe's time covers the whole await, within a small tolerance.
    EXPECT_NEAR(p.probe.time, p.end - p.start, 1e-4);
    EXPECT_EQ(p.probe.errorTip, "");
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 0u);
}

TEST_F(NetPingTest, ServerAnsweringAfterTheLimitTimesOut) {
    auto& p = Probe("/slow", 0.5f);
    EXPECT_TRUE(p.probe.bOutTime);
    EXPECT_FALSE(p.probe.bError);
    EXPECT_EQ(p.probe.time, 0.0f);
    // The first frame past the limit ends it.
    double elapsed = p.end - p.start;
    EXPECT_GT(elapsed, 0.5);
    // The limit is looked at once per frame, so at 30 frames per second the probe ends somewhere
    // between 0.5 s and about 0.533 s.
    EXPECT_LE(elapsed, 0.5 + 1.0 / 30 + 1e-6);
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 0u) << "the request is aborted";
}

TEST_F(NetPingTest, LargeBodyIsReachableAfterOnePercent) {
    auto& p = Probe("/big", 30);
    EXPECT_FALSE(p.probe.IsBad()) << p.probe.errorTip;
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 0u);
    // The server is stopped before bigSent is read, so the count can no longer grow. Half of the
    // body is a generous bound that leaves room for data written ahead of the abort.
    http.BeginStop();
    m_engine.reset();
    http.Stop();
    EXPECT_LT(bigSent.load(), BIG / 2) << "the rest of the body is not read";
}

TEST_F(NetPingTest, HttpErrorStatusIsAnError) {
    auto& p = Probe("/fail", 3);
    // A status error and a time-out exclude each other, and both leave time at 0, so a time of 0
    // is no measurement.
    EXPECT_TRUE(p.probe.bError);
    EXPECT_FALSE(p.probe.bOutTime);
    EXPECT_EQ(p.probe.errorTip, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(p.probe.time, 0.0f);
}

TEST(NetPingAddress, IsIpAndGetIp) {
    struct Case {
        const char* addr;
        bool bIp;
    } cases[] = {{"10.0.0.1", true}, {"10.0.0", false}, {"10.0.0.x", false}, {"1.2.3.300", true}, {"1.2.3.999", true},
                 {"1.2.3.4.5", false}, {"1..2.3", false}, {"-1.2.3.4", true}, {"1.2.3.99999999999", false}, {"", false},
                 {"a.b.c.d", false}};
    for (const auto& c : cases) EXPECT_EQ(NetPing::IsIp(c.addr), c.bIp) << c.addr;

    EXPECT_EQ(NetPing::GetIp(""), "");
    EXPECT_EQ(NetPing::GetIp("1.2.3.300"), "1.2.3.300");
    // Whether localhost resolves to IPv4 or IPv6 depends on the machine.
    std::string local = NetPing::GetIp("localhost");
    EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local;
}

// ---------------------------------------------------------------------------------------------

class PingToolsTest : public kestrel::test::EngineFixture {
protected:
    void TearDown() override {
        // A leftover address would make the next test's indicator start pinging, and the tests
        // here rely on it being idle at first.
        PingTools::IP.reset();
        PingTools::eachPingTime = 0;
        EngineFixture::TearDown();
    }
    // The indicator as a scene holds it: four glyph images and the delay text.
    PingTools* Make() {
        auto root = engine::SceneObject::Create("ping");
        auto* tools = root->AddComponent<PingTools>();
        tools->wifiIcon = engine::SceneObject::Create("icon", root.Get());
        // The position in wifiSign is the glyph index that the icon table refers to, so the order
        // of creation matters.
        for (int i = 0; i < 4; ++i)
            tools->wifiSign.push_back(
                engine::SceneObject::Create("sign" + std::to_string(i), tools->wifiIcon.Get())->AddComponent<engine::Image>());
        tools->wifiVal_text = engine::SceneObject::Create("val", root.Get())->AddComponent<engine::Text>();
        return tools;
    }
    static bool Shown(PingTools* t, int i) { return t->wifiSign[i]->GetSceneObject().IsActiveSelf(); }
};

TEST(PingToolsClass, DelayBounds) {
    using namespace kestrel;
    struct Case {
        float ms;
        PingIconType type;
    } cases[] = {{-5, Green_3},   {0, Green_3},    {50, Green_3},    {50.01f, Green_2}, {100, Green_2},
                 {200, Green_1},  {300, Green_0},  {301, Yellow_3},  {350, Yellow_3},   {400, Yellow_2},
                 {450, Yellow_1}, {500, Yellow_0}, {550, Red_3},     {600, Red_2},      {650, Red_1},
                 {651, Red_0},    {5000, Red_0}};
    // Upper bounds belong to the better class: 50 is still Green_3 and 50.01 is Green_2. Within a
    // colour the glyph index falls from 3 to 0 as the delay grows, then starts again at 3 in the
    // next colour. Negative delays count as the best class, and everything above 650 as Red_0.
    for (const auto& c : cases) EXPECT_EQ(PingTools::Classify(c.ms), c.type) << c.ms;
}

TEST_F(PingToolsTest, IconTableAndGlyphSwitch) {
    auto* t = Make();
    E().RunFrames(1);  // Start builds the table; no address, so nothing else happens
    EXPECT_EQ(t->iconStructConfig[kestrel::Green_3].wifiIconIndex, 3);
    EXPECT_EQ(t->iconStructConfig[kestrel::Yellow_0].wifiIconIndex, 0);
    EXPECT_EQ(t->iconStructConfig[kestrel::Red_2].iconColor, t->iconRed);
    EXPECT_EQ(t->wifiVal_text->GetText(), "");

    // Stands in for an arriving echo: sets the delay and runs the two steps by hand, in this
    // order.
    auto draw = [&](float ms) {
        t->delayTime = ms;
        t->OnWIFICheck();
        t->OnWIFIChange();
    };
    draw(10);  // the first class differs from the initial "last drawn" one
    EXPECT_TRUE(Shown(t, 3));
    draw(300);
    EXPECT_TRUE(Shown(t, 0));
    EXPECT_EQ(t->wifiSign[0]->color, t->iconGreen);
    for (int i : {1, 2, 3}) EXPECT_FALSE(Shown(t, i));
    EXPECT_EQ(t->wifiVal_text->GetText(), "300.00 ms");

    draw(301);
    EXPECT_FALSE(Shown(t, 0));
    EXPECT_TRUE(Shown(t, 3));
    EXPECT_EQ(t->wifiSign[3]->color, t->iconYellow);
    EXPECT_EQ(t->wifiVal_text->color, t->iconYellow);
    EXPECT_EQ(t->wifiVal_text->GetText(), "301.00 ms");

    // Same class: glyphs untouched, the text still rewritten.
    t->wifiSign[3]->color = engine::Color{};
    // 320.5 is still Yellow_3, as 301 was, so the blanked colour surviving proves that the glyph
    // was not redrawn.
    draw(320.5f);
    EXPECT_EQ(t->wifiSign[3]->color, engine::Color{});
    EXPECT_EQ(t->wifiVal_text->GetText(), "320.50 ms");

    // A glyph gone from the scene is skipped.
    engine::DestroyImmediate(&t->wifiSign[1]->GetSceneObject());
    draw(80);  // Green_2: glyph 2
    EXPECT_TRUE(Shown(t, 2));
    EXPECT_FALSE(Shown(t, 3));
    draw(150);  // Green_1: glyph 1, which is gone; nothing else is shown
    // The previous glyph is hidden even though its successor no longer exists.
    EXPECT_FALSE(Shown(t, 2));
    EXPECT_EQ(t->wifiVal_text->GetText(), "150.00 ms");
}

TEST_F(PingToolsTest, IdleUntilAnAddressThenEchoesLoopback) {
    // Opening an ICMP socket may need rights that the machine does not grant; the test is then
    // skipped instead of failing.
    if (engine::Ping("127.0.0.1").GetError().rfind("no ICMP socket", 0) == 0) GTEST_SKIP() << "no ICMP socket here";
    auto* t = Make();
    E().RunFrames(5);
    EXPECT_EQ(t->ping, nullptr);
    EXPECT_FALSE(t->IsInvoking("SendPing"));

    PingTools::SetIPAdress("127.0.0.1", 0.5f);
    E().RunFrames(1);
    // Wait (on wall time) for the echo; the component then schedules the next probe.
    for (int i = 0; i < 2000 && !t->IsInvoking("SendPing"); ++i) {
        // The echo arrives in real time, so the loop sleeps between frames, giving it at least two
        // seconds in total.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        E().RunFrames(1);
    }
    ASSERT_TRUE(t->IsInvoking("SendPing"));
    EXPECT_EQ(t->ping, nullptr);
    EXPECT_GE(t->delayTime, 0.0f);
    // Below 50 ms the class is Green_3, which the green glyph 3 checked next depends on.
    EXPECT_LT(t->delayTime, 50.0f);
    EXPECT_TRUE(Shown(t, 3));
    EXPECT_EQ(t->wifiSign[3]->color, t->iconGreen);

    // Slightly longer than the 0.5 s pause. The next echo may already be back by then, so either a
    // ping under way or another one scheduled is accepted.
    E().RunSeconds(0.55);
    EXPECT_TRUE(t->ping != nullptr || t->IsInvoking("SendPing")) << "the next probe follows the pause";
}

}  // namespace
