// A hall script drives PomeloFacade against the real Pomelo server, booted by the kestrel host
// from a deployment published with kestrel-pack and served on loopback: the hall
// tests/pomelo_server/hall/Main.lua logs each check and quits with 0 when all held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/PomeloTestSupport.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHall.h"
#include "support/ProcessRunner.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const std::string kSource = KESTREL_SOURCE_DIR;
const std::string kHost = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";

// Replaces every occurrence from left to right. The search resumes after the inserted text, so a
// replacement that contains the pattern is not expanded again. The pattern must not be empty: it
// would match everywhere and the loop would not end.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size())) text.replace(p, what.size(), with);
    return text;
}

TEST(PomeloHall, AHallScriptTalksToTheRealServer) {
    auto& server = test::PomeloServer::Shared(true);
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    // A server of this test's own, because the test stops it midway; the shared one must stay up
    // for other tests.
    test::PomeloServer stopping({false, 3});
    ASSERT_TRUE(stopping.Error().empty()) << stopping.Error();

    test::TempDir t;
    std::string main = test::ReadFileBytes(kSource + "/tests/pomelo_server/hall/Main.lua");
    // The ports are known only at run time, so the script carries placeholders. The leading @
    // keeps @PORT@ from matching inside @STOP_PORT@, so either order works.
    main = Replace(Replace(main, "@STOP_PORT@", std::to_string(stopping.Port())), "@PORT@", std::to_string(server.Port()));
    test::LoopbackHall hall(t.path, main);
    ASSERT_TRUE(hall.error.empty()) << hall.error;
    const fs::path package = hall.package;

    // The host's output is its log; the hall asks for the second server's stop in it.
    test::BackgroundProcess host({kHost, "--package", package.string(), "--data", (t.path / "data").string(), "--run-for", "90",
                                  "--log-file", (t.path / "kestrel.log").string()});
    std::string log;
    for (;;) {
        // An empty result ends the reading, and the checks below see only the lines collected
        // until then.
        std::string line = host.ReadLine(60);
        if (line.empty()) break;
        log += line + "\n";
        if (line.find("pomelo-hall: ready for the server stop") != std::string::npos) stopping.Stop();
    }
    EXPECT_EQ(host.Stop(), 0) << log;
    // Any value, even an empty one, prints the log of a passing run too.
    if (std::getenv("POMELO_HALL_SHOW")) std::fputs(log.c_str(), stderr);
    // A script that broke off early may log no failure, hence the search for its last line; a
    // check that was skipped shows up only in the list after it.
    EXPECT_EQ(log.find("pomelo-hall: FAILED"), std::string::npos) << log;
    EXPECT_NE(log.find("pomelo-hall: done, quitting with 0"), std::string::npos) << log;
    // Each text must match the script's wording, but only as a prefix: the script may append
    // details after it.
    for (const char* check : {"Connect returns 0, 1, 2", "Request before the handshake returns -1",
                              "Request with an unregistered id returns 0", "two requests get consecutive ids",
                              "response 2 carries its request's id", "a body that is not a JSON object is a script error",
                              "a push after On, once", "no push after CancelOn", "a push after On again",
                              "the answer to a request sent before Disconnect is never delivered",
                              "a kick raises NetWorkSate with DISCONNECTED (3)",
                              "a server stop raises NetWorkSate with DISCONNECTED or ERROR"})
        EXPECT_NE(log.find(std::string("pomelo-hall: ok ") + check), std::string::npos) << check << "\n" << log;
}

}  // namespace
}  // namespace kestrel
