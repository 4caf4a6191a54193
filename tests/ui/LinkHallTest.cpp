// The kestrel host boots a hall (published and served on loopback) that shows a
// T3rd.HyperlinkText; kestrel --input clicks each link, the gap between them and, after the
// hall changes HrefRegex, the link of the new mark-up. The hall logs every click it gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/EngineFixture.h"
#include "support/LoopbackHall.h"
#include "support/ProcessRunner.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const std::string kHost = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";

TEST(LinkHall, ClicksReachTheLinkUnderThePointer) {
    test::TempDir t;
    const std::string main = test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/tests/ui/link_hall/Main.lua");
    test::LoopbackHall hall(t.path, main);
    ASSERT_TRUE(hall.error.empty()) << hall.error;
    test::WriteFileBytes(t.path / "input.txt",
                         "0 wait @Links/gap 60\n"
                         "+0.1 click @Links/hit1\n"
                         "+0.1 click @Links/gap\n"
                         "+0.1 click @Links/hit2\n"
                         "+0 wait @Links/new1 60\n"
                         "+0.1 click @Links/new1\n");
    test::BackgroundProcess host({kHost, "--package", hall.package.string(), "--data", (t.path / "data").string(), "--fast",
                                  "--run-for", "30", "--input", (t.path / "input.txt").string(), "--log-file",
                                  (t.path / "kestrel.log").string()});
    std::string log;
    for (std::string line; !(line = host.ReadLine(60)).empty();) log += line + "\n";
    EXPECT_EQ(host.Stop(), 0) << log;
    EXPECT_EQ(log.find("link-hall: FAILED"), std::string::npos) << log;
    EXPECT_NE(log.find("link-hall: link 1 first \"first\""), std::string::npos) << log;
    EXPECT_NE(log.find("link-hall: link 2 second \"second\""), std::string::npos) << log;
    EXPECT_NE(log.find("link-hall: bad pattern refused true"), std::string::npos) << log;
    EXPECT_NE(log.find("link-hall: link 1 third \"the manual\""), std::string::npos) << log;
    // Each link once, in order; the gap between them is no link.
    const size_t first = log.find("link-hall: clicked first"), second = log.find("link-hall: clicked second"),
                 third = log.find("link-hall: clicked third");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_NE(third, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    size_t clicks = 0;
    for (size_t at = log.find("link-hall: clicked"); at != std::string::npos; at = log.find("link-hall: clicked", at + 1)) ++clicks;
    EXPECT_EQ(clicks, 3u) << log;
    EXPECT_NE(log.find("link-hall: done, quitting with 0"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrel
