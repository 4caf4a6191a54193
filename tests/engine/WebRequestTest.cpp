/*
 * Checks web requests end to end: against an HTTP server on the loopback interface, from local
 * files and packages, and over TLS with certificates made on the spot. A request is created and
 * sent, and finishes either inside Send, as small local reads do, or in a later frame, so the
 * network tests run frames until IsDone. The server's handlers run on threads of their own and can
 * hold an answer back, which lets a test catch a request half way. The pump wait and the extra
 * certificates are static settings that outlast a test, so the tests set them back.
 */
#include "engine/WebRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdlib>

#include "engine/Behaviour.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttp.h"

using engine::WebRequest;
using kestrel::test::LoopbackHttp;

namespace {

class WebRequestTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WebRequest::SetPumpWait(0.01);
        http.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            // Three bytes of byte order mark and five letters make 8 bytes; GetData keeps the mark
            // and GetText drops it.
            res.set_content("\xEF\xBB\xBFhello", "text/plain");
        });
        http.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such page", "text/plain");
        });
        http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            http.Stall(3);
            res.set_content("late", "text/plain");
        });
        http.server.Get("/half", [this](const httplib::Request&, httplib::Response& res) {
            // Declares 1000 bytes and sends them in two pieces of 500. The second is held until
            // the test releases it or the server is stopping, so a request can be observed at
            // exactly half its body.
            res.set_content_provider(1000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= 500) {
                    while (!bReleaseHalf && !http.IsStopping()) http.Stall(0.005);
                }
                std::string chunk(500, 'x');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
        http.server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        http.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        http.Start();
    }
    void TearDown() override {
        // The order matters: the held handlers are let go, then the engine is destroyed and with
        // it the client's side, and after that the server is stopped. Stopping the server first
        // could leave it waiting on handlers that are still held. E() must not be used after the
        // reset.
        bReleaseHalf = true;
        http.BeginStop();
        m_engine.reset();  // closes the client side first
        http.Stop();
        WebRequest::SetPumpWait(0);
        EngineFixture::TearDown();
    }

    std::shared_ptr<WebRequest> Fetch(const std::string& url, double timeout = 0) {
        auto r = WebRequest::Get(url);
        r->SetTimeout(timeout);
        r->Send();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // the request. One that is still not done after 1000 frames is handed back as it is.
        EXPECT_TRUE(E().RunUntil([&] { return r->IsDone(); }, 1000)) << url;
        return r;
    }

    LoopbackHttp http;
    // Atomic because the test's thread writes it while a server thread reads it.
    std::atomic<bool> bReleaseHalf{false};
};

TEST_F(WebRequestTest, GetDeliversBodyAsBytesAndText) {
    auto r = Fetch(http.Url("/hello"));
    EXPECT_EQ(r->GetResult(), WebRequest::Result::eSuccess);
    EXPECT_FALSE(r->HasError());
    EXPECT_EQ(r->GetResponseCode(), 200);
    EXPECT_EQ(r->GetData(), "\xEF\xBB\xBFhello");
    EXPECT_EQ(r->GetText(), "hello");
    EXPECT_EQ(r->GetDownloadedBytes(), 8u);
    EXPECT_EQ(r->GetProgress(), 1.0f);
    EXPECT_EQ(r->GetResponseHeader("content-TYPE"), "text/plain");
    EXPECT_EQ(WebRequest::InFlightCount(), 0u);

    auto redirected = Fetch(http.Url("/redirect"));
    EXPECT_EQ(redirected->GetText(), "hello");
    EXPECT_EQ(redirected->GetResponseCode(), 200);
}

TEST_F(WebRequestTest, ErrorsAreTexts) {
    auto notFound = Fetch(http.Url("/missing"));
    // An answer with an error status is a protocol error and keeps its body. When no answer
    // arrives, as with the timeout and the refused connection below, it is a connection error.
    EXPECT_EQ(notFound->GetResult(), WebRequest::Result::eProtocolError);
    EXPECT_EQ(notFound->GetError(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(notFound->GetResponseCode(), 404);
    EXPECT_EQ(notFound->GetText(), "no such page");

    auto timedOut = Fetch(http.Url("/stall"), 0.2);
    EXPECT_EQ(timedOut->GetResult(), WebRequest::Result::eConnectionError);
    EXPECT_EQ(timedOut->GetError(), "Request timeout");

    // A port nobody listens on: bind one, then close it.
    int closedPort;
    {
        LoopbackHttp gone;
        gone.Start();
        closedPort = gone.Port();
    }
    auto refused = Fetch("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    EXPECT_EQ(refused->GetResult(), WebRequest::Result::eConnectionError);
    // rfind from position 0 tests whether the text starts this way; what follows is left open.
    EXPECT_EQ(refused->GetError().rfind("Cannot connect to destination host", 0), 0u) << refused->GetError();

    auto badScheme = Fetch("gopher://127.0.0.1/");
    EXPECT_TRUE(badScheme->HasError());
}

TEST_F(WebRequestTest, ProgressWhileArrivingAndAbort) {
    auto r = WebRequest::Get(http.Url("/half"));
    r->Send();
    // The server holds back the second half, so the request stays at 500 of 1000 bytes, a progress
    // of 0.5, however long the checks take.
    ASSERT_TRUE(E().RunUntil([&] { return r->GetDownloadedBytes() >= 500; }, 1000));
    EXPECT_FALSE(r->IsDone());
    EXPECT_EQ(r->GetContentLength(), 1000);
    EXPECT_FLOAT_EQ(r->GetDownloadProgress(), 0.5f);
    EXPECT_EQ(WebRequest::InFlightCount(), 1u);

    // Abort works at once: the request is done and out of the in-flight count before another frame
    // runs.
    r->Abort();
    EXPECT_TRUE(r->IsDone());
    EXPECT_EQ(r->GetError(), "Request aborted");
    EXPECT_EQ(WebRequest::InFlightCount(), 0u);
    r->Release();
    EXPECT_EQ(r->GetDownloadedBytes(), 0u);
}

class Awaiter : public engine::Behaviour {
    KESTREL_COMPONENT(Awaiter, engine::Behaviour)
public:
    // The shared pointer is taken by value and kept in the coroutine frame, so the request stays
    // alive across the wait.
    engine::Routine Run(std::shared_ptr<WebRequest> r) {
        r->Send();
        co_await engine::WaitFor(r);
        text = r->GetText();
        seenFrame = engine::Engine::Current().GetClock().GetFrameCount();
    }
    std::string text;
    uint64_t seenFrame = 0;
};

// A request that finishes in the frame it was sent, or in a frame's pump, is seen done by its
// routine in that same frame.
TEST_F(WebRequestTest, ARequestIsSeenDoneInTheFrameItFinishes) {
    kestrel::test::WriteFileBytes(m_root / "local.txt", "local bytes");
    auto* a = engine::SceneObject::Create("awaiter")->AddComponent<Awaiter>();
    const uint64_t frame = E().GetClock().GetFrameCount();
    a->StartRoutine(a->Run(WebRequest::Get("file://" + (m_root / "local.txt").string())));
    // No frame has run: the file was read inside Send, the wait found the request done, and the
    // routine reached its end within StartRoutine.
    EXPECT_EQ(a->text, "local bytes");
    EXPECT_EQ(a->seenFrame, frame);

    // Over the network: the frame whose pump finished the transfer (a pump added after the
    // web pump sees it first) is the frame the routine goes on in.
    auto* b = engine::SceneObject::Create("awaiter")->AddComponent<Awaiter>();
    auto r = WebRequest::Get(http.Url("/hello"));
    b->StartRoutine(b->Run(r));
    // Zero stands for not finished yet; a request that is already done finished in the current
    // frame.
    uint64_t finishedFrame = r->IsDone() ? E().GetClock().GetFrameCount() : 0;
    const int pump = E().AddFramePump([&] {
        if (!finishedFrame && r->IsDone()) finishedFrame = E().GetClock().GetFrameCount();
    });
    ASSERT_TRUE(E().RunUntil([&] { return !b->text.empty(); }, 1000));
    // The pump refers to locals of this test and must not run after they are gone.
    E().RemoveFramePump(pump);
    EXPECT_EQ(b->text, "hello");
    EXPECT_EQ(b->seenFrame, finishedFrame);
}

TEST_F(WebRequestTest, RoutinesAwaitRequestsAndPostSendsABody) {
    auto* a = engine::SceneObject::Create("awaiter")->AddComponent<Awaiter>();
    a->StartRoutine(a->Run(WebRequest::Post(http.Url("/echo"), "k=v&x=1")));
    ASSERT_TRUE(E().RunUntil([&] { return !a->text.empty(); }, 1000));
    EXPECT_EQ(a->text, "application/x-www-form-urlencoded|k=v&x=1");
}

TEST_F(WebRequestTest, ManyRequestsShareTheMainThread) {
    std::vector<std::shared_ptr<WebRequest>> all;
    for (int i = 0; i < 100; ++i) {
        all.push_back(WebRequest::Get(http.Url("/hello")));
        all.back()->Send();
    }
    size_t done = 0;
    for (auto& r : all) done += r->IsDone();
    // A request may be done as soon as Send returns, so it is the two counts together that give
    // 100.
    EXPECT_EQ(WebRequest::InFlightCount() + done, 100u);
    ASSERT_TRUE(E().RunUntil([&] { return WebRequest::InFlightCount() == 0; }, 3000));
    for (auto& r : all) EXPECT_EQ(r->GetText(), "hello") << r->GetError();
}

TEST_F(WebRequestTest, LocalFilesAndPackageEntries) {
    namespace fs = std::filesystem;
    kestrel::test::WriteFileBytes(m_root / "dir with space" / "a.txt", "local bytes");
    kestrel::test::WriteFileBytes(m_root / "pkg" / "assets" / "files.txt", "entry bytes");
    // Zipping from inside pkg makes the entry names begin with assets, as they do below the
    // folder, so one entry path serves both. The zip command has to be installed.
    std::string zipCmd = "cd '" + (m_root / "pkg").string() + "' && zip -q -r ../pkg.zip assets";
    ASSERT_EQ(std::system(zipCmd.c_str()), 0);
    const std::string root = m_root.string();

    // Percent escapes and plain spaces both work, and localhost is accepted as the host. A package
    // may be a zip file or a folder. The entry path with .. names a file that does exist, yet it
    // must fail, because an entry may not lead out of its package. In the last address, by URL
    // rules, relative is the host and not a folder.
    struct Case {
        std::string url;
        std::string body;  // "" means an error is expected
    } cases[] = {
        {"file://" + root + "/dir%20with%20space/a.txt", "local bytes"},
        {"file://localhost" + root + "/dir with space/a.txt", "local bytes"},
        {"jar:file://" + root + "/pkg.zip!/assets/files.txt", "entry bytes"},
        {"jar:file://" + root + "/pkg!/assets/files.txt", "entry bytes"},
        {"file://" + root + "/nothing.txt", ""},
        {"file://" + root + "/dir with space", ""},
        {"jar:file://" + root + "/pkg.zip!/assets/none.txt", ""},
        {"jar:file://" + root + "/pkg!/../dir with space/a.txt", ""},
        {"jar:file://" + root + "/pkg.zip", ""},
        {"file://relative/path", ""},
    };
    for (const auto& c : cases) {
        auto r = WebRequest::Get(c.url);
        const uint64_t frame = E().GetClock().GetFrameCount();
        r->Send();
        ASSERT_TRUE(r->IsDone()) << c.url << ": local reads are done when sent";
        EXPECT_EQ(E().GetClock().GetFrameCount(), frame);
        if (c.body.empty()) {
            EXPECT_TRUE(r->HasError()) << c.url;
            EXPECT_EQ(r->GetDownloadedBytes(), 0u);
        } else {
            EXPECT_EQ(r->GetText(), c.body) << c.url << ": " << r->GetError();
        }
    }
}

// A body transform: a local file of 2 MB or more is mapped and transformed on a background
// thread and the request is done from the next frame (virtual clock); a smaller one (mapped or
// read) and a missing one are handled when sent, as without a transform. Reads in flight count
// as transfers, several run side by side, and one aborted in flight stays aborted.
TEST_F(WebRequestTest, ATransformedLargeFileIsReadOffTheMainThread) {
    // Keeps the size and captures nothing, so several threads can run it at once without sharing
    // state. flipped works out the expected bytes apart from the request.
    auto flip = [](const char* in, char* out, size_t size) {
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(in[i] ^ 0x5A);
    };
    auto flipped = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(c ^ 0x5A);
        return s;
    };
    std::vector<std::string> bodies;
    std::vector<std::shared_ptr<WebRequest>> large;
    const uint64_t frame = E().GetClock().GetFrameCount();
    for (int i = 0; i < 4; ++i) {
        // The first file is exactly 2 MB, where the background path starts, and the others are 1
        // to 3 bytes longer. The contents differ by i, so a body given to the wrong request would
        // not match.
        std::string body(2 * 1024 * 1024 + size_t(i), '\0');
        for (size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>(j * 7 + size_t(i));
        const auto path = m_root / ("large" + std::to_string(i) + ".bin");
        kestrel::test::WriteFileBytes(path, body);
        bodies.push_back(body);
        large.push_back(WebRequest::Get("file://" + path.string()));
        large.back()->SetBodyTransform(flip);
        large.back()->Send();
        // Even if the thread is already through, the request may not show as done before the next
        // frame.
        EXPECT_FALSE(large.back()->IsDone()) << "read on a background thread";
    }
    auto aborted = WebRequest::Get("file://" + (m_root / "large0.bin").string());
    aborted->SetBodyTransform(flip);
    aborted->Send();
    EXPECT_EQ(WebRequest::InFlightCount(), 5u);
    aborted->Abort();
    EXPECT_EQ(aborted->GetError(), "Request aborted");

    kestrel::test::WriteFileBytes(m_root / "small.txt", "small");
    const std::string mediumBody(300 * 1024, 'm');  // mapped, transformed when sent
    kestrel::test::WriteFileBytes(m_root / "medium.bin", mediumBody);
    for (const auto& [name, body] : {std::pair<std::string, std::string>{"small.txt", "small"}, {"medium.bin", mediumBody}}) {
        auto r = WebRequest::Get("file://" + (m_root / name).string());
        r->SetBodyTransform(flip);
        r->Send();
        ASSERT_TRUE(r->IsDone()) << name;
        EXPECT_EQ(r->GetDownloadedBytes(), body.size()) << name;
        EXPECT_EQ(r->TakeBytes().View(), flipped(body)) << name;
    }
    auto missing = WebRequest::Get("file://" + (m_root / "none.bin").string());
    missing->SetBodyTransform(flip);
    missing->Send();
    ASSERT_TRUE(missing->IsDone());
    EXPECT_TRUE(missing->HasError());

    // One frame has to be enough however slow the threads are, so the frame itself must wait for
    // reads that are still running.
    E().RunFrames(1);
    EXPECT_EQ(E().GetClock().GetFrameCount(), frame + 1);
    for (size_t i = 0; i < large.size(); ++i) {
        ASSERT_TRUE(large[i]->IsDone()) << "done from the next frame";
        ASSERT_FALSE(large[i]->HasError()) << large[i]->GetError();
        EXPECT_EQ(large[i]->GetDownloadedBytes(), bodies[i].size());
        EXPECT_EQ(large[i]->TakeBytes().View(), flipped(bodies[i])) << i;
    }
    EXPECT_EQ(WebRequest::InFlightCount(), 0u);
    // The aborted read may have finished on its thread meanwhile; its result must not replace the
    // error or add bytes.
    EXPECT_EQ(aborted->GetError(), "Request aborted");
    EXPECT_EQ(aborted->GetDownloadedBytes(), 0u);
}

TEST(WebRequestEngine, ShutdownAbortsTransfersInFlight) {
    LoopbackHttp http;
    http.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) { http.Stall(3); });
    http.Start();
    std::shared_ptr<WebRequest> r;
    {
        // The engine's life ends with this scope while the server still holds the answer; r is
        // declared outside so that the request can be examined afterwards.
        engine::EngineConfig cfg;
        cfg.bVirtualRealTime = true;
        engine::Engine e(cfg);
        r = WebRequest::Get(http.Url("/stall"));
        r->Send();
        e.RunFrames(2);
    }
    EXPECT_TRUE(r->IsDone());
    EXPECT_EQ(r->GetError(), "Request aborted");
}

// The host's wait between frames wakes for the transfers: it ends as soon as a request
// finishes, not when the frame is due; with nothing in flight it waits the whole time.
TEST(WebRequestEngine, TheWaitBetweenFramesEndsWhenATransferFinishes) {
    LoopbackHttp http;
    http.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        http.Stall(0.05);
        res.set_content("slow", "text/plain");
    });
    http.Start();
    {
        engine::Engine e(engine::EngineConfig{});  // the real clock, as the host runs
        auto r = WebRequest::Get(http.Url("/slow"));
        r->Send();
        using clock = std::chrono::steady_clock;
        auto t0 = clock::now();
        e.WaitForNextFrame(30.0);
        EXPECT_TRUE(r->IsDone());
        // Half of the 30 s allowed: a slow machine still passes, while a wait that ran its full
        // time would not.
        EXPECT_LT(std::chrono::duration<double>(clock::now() - t0).count(), 15.0);
        EXPECT_EQ(r->GetText(), "slow");
        t0 = clock::now();
        e.WaitForNextFrame(0.05);
        EXPECT_GE(std::chrono::duration<double>(clock::now() - t0).count(), 0.045);
    }
    http.Stop();
}

}  // namespace

namespace {

// A test certificate authority made with openssl, and server certificates it signs.
struct TestCa {
    // Declared first because the two paths below are built from it, and members are initialised in
    // the order of declaration.
    kestrel::test::TempDir dir;
    std::string caCert = (dir.path / "ca.pem").string(), caKey = (dir.path / "ca.key").string();

    TestCa() {
        // A self-signed root with an unencrypted key, valid for one day. Each TestCa makes a new
        // key under the same subject name.
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=KestrelTestCA"
            " -keyout '" + caKey + "' -out '" + caCert + "'");
    }
    // A void function of its own, because ASSERT can be used only where nothing is returned, so
    // not in the constructor or in Issue. A failed command ends Run but not its caller.
    static void Run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
    // A certificate for the subject alternative name san ("IP:127.0.0.1", "DNS:other.invalid").
    std::pair<std::string, std::string> Issue(const std::string& name, const std::string& san) {
        // Makes a key and a signing request, which the authority's key then signs. The alternative
        // name goes into an extension file read at signing; the request itself holds just the
        // common name.
        std::string key = (dir.path / (name + ".key")).string(), csr = (dir.path / (name + ".csr")).string(),
                    cert = (dir.path / (name + ".pem")).string(), ext = (dir.path / (name + ".ext")).string();
        std::FILE* f = std::fopen(ext.c_str(), "w");
        std::fprintf(f, "subjectAltName=%s\n", san.c_str());
        std::fclose(f);
        Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout '" +
            key + "' -out '" + csr + "'");
        Run("openssl x509 -req -in '" + csr + "' -CA '" + caCert + "' -CAkey '" + caKey +
            "' -CAcreateserial -days 1 -extfile '" + ext + "' -out '" + cert + "'");
        return {cert, key};
    }
    std::string Pem() const {
        std::ifstream in(caCert);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Certificate and host checks stay on: a server is trusted only with a certificate for its
// address from a trusted authority; a private authority is trusted once it is configured.
TEST(WebRequestTls, CertificatesAreCheckedAgainstTheTrustedAuthorities) {
    // Both authorities have the same subject name and differ by key, so a check by name alone
    // would let the last case through.
    TestCa ca, otherCa;
    auto good = ca.Issue("good", "IP:127.0.0.1");
    auto misnamed = ca.Issue("misnamed", "DNS:other.invalid");
    struct Case {
        const char* what;
        std::pair<std::string, std::string> cert;
        std::string extraCa;
        bool bTrusted;
    } cases[] = {
        {"private CA not configured", good, "", false},
        {"private CA configured", good, ca.Pem(), true},
        {"certificate for another name", misnamed, ca.Pem(), false},
        {"another CA configured", good, otherCa.Pem(), false},
    };
    WebRequest::SetPumpWait(0.01);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::SSLServer server(c.cert.first.c_str(), c.cert.second.c_str());
        ASSERT_TRUE(server.is_valid());
        server.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        // The port is bound first so that its number is known. Listening blocks and so gets its
        // own thread, and the loop below waits until the server runs before the client connects.
        int port = server.bind_to_any_port("127.0.0.1");
        std::thread t([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WebRequest::SetExtraCaCertificates(c.extraCa);
        {
            engine::EngineConfig cfg;
            cfg.bVirtualRealTime = true;
            engine::Engine e(cfg);
            auto r = WebRequest::Get("https://127.0.0.1:" + std::to_string(port) + "/x");
            r->Send();
            ASSERT_TRUE(e.RunUntil([&] { return r->IsDone(); }, 1000));
            if (c.bTrusted) {
                EXPECT_FALSE(r->HasError()) << r->GetError();
                EXPECT_EQ(r->GetText(), "secret");
            } else {
                EXPECT_EQ(r->GetResult(), WebRequest::Result::eConnectionError);
                EXPECT_EQ(r->GetError().rfind("The server's certificate is not trusted", 0), 0u) << r->GetError();
                EXPECT_EQ(r->GetDownloadedBytes(), 0u);
            }
        }
        WebRequest::SetExtraCaCertificates("");
        // stop makes listen_after_bind return, so that the thread can be joined; destroying a
        // std::thread that is still joinable would end the program.
        server.stop();
        t.join();
    }
    WebRequest::SetPumpWait(0);
}

}  // namespace
