// kestrel --input: the timed event file, parsed and played on the virtual clock.
#include <gtest/gtest.h>

#include "InputScript.h"
#include "engine/BaseRaycaster.h"
#include "engine/Button.h"
#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"

namespace {

// Gives the playback tests an engine through E(); the parse tests need none and use plain TEST
// instead.
class InputScriptTest : public kestrel::test::EngineFixture {};

TEST(InputScriptParse, BadLinesNameTheirLine) {
    // Each pair holds a script and the start of the error it must give. The f is the name handed
    // to Parse; lines count from 1 and include comment lines, so "# ok" followed by a bad line
    // reports f:2. The value -2147483649 lies one below the smallest 32-bit integer.
    const std::pair<const char*, const char*> cases[] = {
        {"0 click 1", "f:1: click: expected a point"},
        {"# ok\nsoon click 1 2", "f:2: expected a time in seconds"},
        {"1 jump 1 2", "f:1: unknown action \"jump\""},
        {"1 click 1 2 3", "f:1: unexpected \"3\""},
        {"1 wait UIRoot", "f:1: wait: expected \"@PATH\""},
        {"1 wait @a -5", "f:1: wait: the time-out must be a positive number"},
        {"1 scroll 1 2 3", "f:1: scroll: expected a point and \"DX DY\""},
        {"-1 click 1 2", "f:1: expected a time in seconds"},
        // Numbers that would not stay defined once converted: not-a-number, infinities, and
        // values past what a screen coordinate or a time can be.
        {"nan click 1 2", "f:1: expected a time in seconds"},
        {"inf click 1 2", "f:1: expected a time in seconds"},
        {"+infinity click 1 2", "f:1: expected a time in seconds"},
        {"1e300 click 1 2", "f:1: expected a time in seconds"},
        {"1 click nan 2", "f:1: click: expected a point"},
        {"1 click 1 -inf", "f:1: click: expected a point"},
        {"1 down 3e9 2", "f:1: down: expected a point"},
        {"1 move 1 -2147483649", "f:1: move: expected a point"},
        {"1 scroll 1 2 nan 0", "f:1: scroll: expected a point and \"DX DY\""},
        {"1 scroll 1 2 0 1e10", "f:1: scroll: expected a point and \"DX DY\""},
        {"1 wait @a inf", "f:1: wait: the time-out must be a positive number"},
        // Bytes that are not printable text are quoted escaped, on one line.
        {"1 j\x1b[2Jump\xff 1 2", "f:1: unknown action \"j\\x1b[2Jump\\xff\""},
        {"1 click 1 2 \x01", "f:1: unexpected \"\\x01\""},
    };
    for (auto& [text, expect] : cases) {
        InputScript s;
        std::string error;
        EXPECT_FALSE(s.Parse(text, "f", error)) << text;
        // Only the beginning is compared, so a message may go on after the expected text.
        EXPECT_EQ(error.rfind(expect, 0), 0u) << text << " -> " << error;
    }
    InputScript s;
    std::string error;
    ASSERT_TRUE(s.Parse("0.5 down 10 20  # press\n\n+0.25 up @A/b\n2 type hello  world\n3 wait @x 5\n", "f", error)) << error;
    // Comments and the blank line yield no event, which leaves four. The checks below cover what
    // Parse changes: a leading + marks a relative time, the @ is cut from the path, and the two
    // blanks in the typed text become one.
    ASSERT_EQ(s.Events().size(), 4u);
    EXPECT_TRUE(s.Events()[1].bRelative);
    EXPECT_EQ(s.Events()[1].path, "A/b");
    EXPECT_EQ(s.Events()[2].text, "hello world");
    EXPECT_EQ(s.Events()[3].timeout, 5);
}

TEST(InputScriptParse, AFolderIsNotAnInputFile) {
    kestrel::test::TempDir dir;
    InputScript s;
    std::string error;
    EXPECT_FALSE(s.Load(dir.path.string(), error));
    EXPECT_EQ(error, dir.path.string() + ": is a folder, not an input file");
    EXPECT_FALSE(s.Load((dir.path / "missing.txt").string(), error));
    EXPECT_EQ(error, (dir.path / "missing.txt").string() + ": cannot read the input file");
}

TEST_F(InputScriptTest, WaitsForTheObjectThenClicksItsCentre) {
    auto canvas = engine::SceneObject::Create("UI");
    canvas->AddComponent<engine::GraphicRaycaster>();
    int clicks = 0;
    InputScript s;
    std::string error;
    // The +0.5 counts from the moment the wait is met, not from the start: the button appears at 1
    // s, so the click is due at about 1.5 s. The checks at 1.4 s and 1.6 s bracket it.
    ASSERT_TRUE(s.Parse("0 wait @UI/Ok\n+0.5 click @UI/Ok\n", "f", error));
    s.Attach(E());
    E().RunSeconds(1);
    auto ok = engine::SceneObject::Create("Ok", canvas.Get());  // appears after a second
    auto* rt = ok->AddComponent<engine::RectTransform>();
    rt->anchoredPosition = {300, -200};
    ok->AddComponent<engine::Image>();
    ok->AddComponent<engine::Button>()->OnClick().AddListener([&] { ++clicks; });
    E().RunSeconds(0.4);
    EXPECT_EQ(clicks, 0);
    E().RunSeconds(0.2);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(s.Remaining(), 0u);
}

// A script that ends before the engine: the engine's later frames and its shutdown leave it
// alone (AddressSanitizer saw the shutdown hook read the destroyed script).
TEST_F(InputScriptTest, AScriptGoneBeforeTheEngineIsLeftAlone) {
    {
        InputScript s;
        std::string error;
        // No object called Nowhere is ever made, so the script is still waiting, with its click
        // unplayed, when the block ends and destroys it.
        ASSERT_TRUE(s.Parse("0 wait @Nowhere\n1 click 1 2\n", "f", error));
        s.Attach(E());
        E().RunSeconds(0.1);
    }
    E().RunSeconds(0.1);
    // Shut down here, inside the test body, so that the engine's shutdown surely comes after the
    // script is gone.
    E().Shutdown();
}

}  // namespace
