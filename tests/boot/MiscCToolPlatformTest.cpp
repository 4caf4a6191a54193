#include <gtest/gtest.h>

#include <ctime>

#include "boot/MiscCTool.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/JavaBridge.h"
#include "engine/SceneObject.h"
#include "engine/Texture2D.h"
#include "facades/AppFacade.h"
#include "facades/QuitExcutor.h"
#include "platform/DesktopJava.h"
#include "support/ShellFixture.h"
#include "support/TextShape.h"

using kestrel::MiscCTool;

namespace {

class MiscCToolPlatformTest : public kestrel::test::ShellFixture {
protected:
    // Some hooks capture local variables of a test by reference, so they must be emptied before
    // another test can trigger them. The engine goes last, after everything that was registered on
    // top of it.
    void TearDown() override {
        engine::JavaBridge::UndefineAll();
        MiscCTool::SetSckLuaCb({}, {}, {});
        MiscCTool::SetProcessExit({});
        ShellFixture::TearDown();
    }
};

// The 14 digits are year, minute, day, hour on a 12-hour clock, minute and second. At 14:07:09 on
// the 5th, the part after the year reads 07 05 02 07 09.
TEST_F(MiscCToolPlatformTest, AddVerStampHasMinuteTwiceAndNoMonth) {
    std::time_t before = std::time(nullptr);
    std::string url = MiscCTool::AddVer("http://h.invalid/app/x.txt");
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(kestrel::test::HasShape(url, "http://h.invalid/app/x.txt?v=##############")) << url;
    const std::string stamp = url.substr(url.size() - 14);
    auto field = [&](size_t at, size_t len) { return std::stoi(stamp.substr(at, len)); };
    bool bMatched = false;
    // The clock may pass a second while AddVer runs, so every second from before to after the call
    // is accepted.
    for (std::time_t t = before; t <= after && !bMatched; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        // A 12-hour clock has no hour 0: midnight and noon both show as 12.
        int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        bMatched = field(0, 4) == tm.tm_year + 1900 && field(4, 2) == tm.tm_min && field(6, 2) == tm.tm_mday &&
                   field(8, 2) == hour12 && field(10, 2) == tm.tm_min && field(12, 2) == tm.tm_sec;
    }
    EXPECT_TRUE(bMatched) << url;
}

// The name is trimmed and lower-cased, then loses an ending of tc, jp or touch. "TOUCHTC" loses
// only its tc and keeps "touch", while plain "touch" becomes empty.
TEST_F(MiscCToolPlatformTest, PlatWebDirName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{" HallTC ", "hall"}, {"touch", ""}, {"abc", "abc"}, {"gamejp", "game"}, {"xtouch", "x"}, {"TOUCHTC", "touch"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(MiscCTool::GetPlatWebDirName(c.in), c.out) << c.in;
}

// Arguments have the form name=Base64 text. The padding also uses "=", so the name ends at the
// first one. Spaces around an argument do no harm, while spaces inside the decoded text are kept:
// "IGhpIA==" gives " hi ".
TEST_F(MiscCToolPlatformTest, DesktopCommandLineParameters) {
    RestartEngine(engine::Platform::eDesktop,
                  {"ab=Zmlyc3Q=", "ab=aGk=", "k=aGk=", " cd =IGhpIA== ", "zh=5Lit", "bad=!!!=", "empty=", "noequals"});
    EXPECT_EQ(MiscCTool::getPCStartParameter("ab"), "hi") << "the program name is skipped";
    EXPECT_EQ(MiscCTool::getPCStartParameter("k"), "") << "one-letter names never match";
    EXPECT_EQ(MiscCTool::getPCStartParameter(" cd"), " hi ");
    EXPECT_EQ(MiscCTool::getPCStartParameter("zh"), "\xE4\xB8\xAD");
    EXPECT_EQ(MiscCTool::getPCStartParameter("empty"), "");
    // An absent name and an empty value both give an empty string, so a caller cannot tell them
    // apart.
    EXPECT_EQ(MiscCTool::getPCStartParameter("missing"), "");
    // Text that is not Base64 is the one case that throws, so a caller that passes on user input
    // must expect a ShellError.
    EXPECT_THROW(MiscCTool::getPCStartParameter("bad"), kestrel::ShellError);

    // Off the phone the bridge class is absent (the failure is swallowed) and the command line answers.
    EXPECT_EQ(MiscCTool::GetStartParameter("ab"), "hi");
    EXPECT_EQ(MiscCTool::GetStringExtra("zh"), "\xE4\xB8\xAD");
}

// The command line holds a valid "ab" here, yet the first answer is empty: on the phone the
// command line is not a fallback for a missing bridge class.
TEST_F(MiscCToolPlatformTest, PhoneParametersComeFromTheBridgeClass) {
    RestartEngine(engine::Platform::eAndroid, {"prog", "ab=aGk="});
    EXPECT_EQ(MiscCTool::GetStartParameter("ab"), "") << "no bridge class on this host";
    engine::JavaBridge::ClassDef host;
    host.constructors["()V"] = [](const engine::JavaArgs&, std::string&) -> std::any { return {}; };
    // Methods are found by name and JNI signature together, so this key must match the types that
    // the call uses, letter for letter.
    host.methods["getQueryParameter(Ljava/lang/String;)Ljava/lang/String;"] = [](const engine::JavaObject&,
                                                                                const engine::JavaArgs& a) -> engine::JavaValue {
        return "q:" + a.at(0).AsString();
    };
    host.methods["getStringExtra(Ljava/lang/String;)Ljava/lang/String;"] = [](const engine::JavaObject&,
                                                                             const engine::JavaArgs&) -> engine::JavaValue {
        throw engine::JavaError("java.lang.NullPointerException");
    };
    engine::JavaBridge::DefineClass(MiscCTool::HOST_BRIDGE_CLASS, std::move(host));
    EXPECT_EQ(MiscCTool::GetStartParameter("ab"), "q:ab");
    EXPECT_EQ(MiscCTool::GetStringExtra("ab"), "") << "a failing call is swallowed";
}

// Without hooks the calls do nothing and the mode is 0. Once set, each hook gets the arguments
// unchanged, and the mode is whatever the third hook returns.
TEST_F(MiscCToolPlatformTest, SocketHooks) {
    EXPECT_EQ(MiscCTool::GetSckRevMode("3rd"), 0);
    MiscCTool::OnInitedSck(std::any(), "1");  // no hook: nothing happens
    std::vector<std::string> calls;
    int socket = 42;
    MiscCTool::SetSckLuaCb(
        [&](const std::any& s, const std::string& p) { calls.push_back("init " + std::to_string(*std::any_cast<int*>(s)) + " " + p); },
        [&](const std::any&, const std::string& p) { calls.push_back("connect " + p); },
        [](const std::string& p) { return p == "3rd" ? 1 : 2; });
    // The any holds an int pointer, and the hook has to cast to exactly that type; any other type
    // would make the cast throw.
    MiscCTool::OnInitedSck(&socket, "1");
    MiscCTool::OnConnectSck(&socket, "1");
    EXPECT_EQ(MiscCTool::GetSckRevMode("3rd"), 1);
    EXPECT_EQ(MiscCTool::GetSckRevMode("2"), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"init 42 1", "connect 1"}));
    MiscCTool::SetSckLuaCb({}, {}, {});
    EXPECT_EQ(MiscCTool::GetSckRevMode("3rd"), 0);
}

// Three ways to quit: Quit leaves a "quit" object in the scene that carries the step, CsQuit ends
// the process through a hook, and QuitPlat drops the platform facade.
TEST_F(MiscCToolPlatformTest, QuitFlows) {
    MiscCTool::Quit(2);
    auto* quit = E().GetScene().Find("quit");
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(quit->GetComponent<kestrel::QuitExcutor>(), nullptr);
    EXPECT_EQ(quit->GetComponent<kestrel::QuitExcutor>()->step, 2);

    int exitCode = -1;
    // Must be in place before CsQuit, so that the exit code lands in a variable and the test
    // process lives on. The initial -1 shows whether the hook ran at all.
    MiscCTool::SetProcessExit([&](int code) { exitCode = code; });
    MiscCTool::CsQuit(3);
    EXPECT_EQ(exitCode, 3);

    // GetApp makes sure that the facade exists. PeekApp only looks, which is why it can report
    // null after QuitPlat.
    auto plat = kestrel::AppFacade::GetApp(kestrel::FaceType::ePlat);
    EXPECT_EQ(kestrel::AppFacade::PeekApp(kestrel::FaceType::ePlat), plat);
    MiscCTool::QuitPlat();
    EXPECT_EQ(kestrel::AppFacade::PeekApp(kestrel::FaceType::ePlat), nullptr);
}

TEST_F(MiscCToolPlatformTest, CursorOrientationAndPriority) {
    auto tex = MiscCTool::CreateTexture(8, 8, 4, false);
    MiscCTool::SetCursor(tex, 2, 3, 1);
    EXPECT_EQ(engine::Cursor::GetCursorTexture(), tex);
    EXPECT_EQ(engine::Cursor::GetHotSpotX(), 2);
    EXPECT_EQ(engine::Cursor::GetHotSpotY(), 3);
    EXPECT_TRUE(engine::Cursor::IsSoftwareCursor());
    MiscCTool::SetCursor(std::make_shared<engine::TextAsset>("t", "x"), 0, 0, 0);
    EXPECT_EQ(engine::Cursor::GetCursorTexture(), nullptr) << "not a texture: the default cursor";

    // The first argument picks the setting and the second its value. Setting 1 is the lock mode,
    // where 2 means confined and an unknown value such as 9 is ignored. Setting 0 is a switch, so
    // 5 reads back as 1. An unknown setting such as 7 changes nothing and reads as 0.
    MiscCTool::SetCursorStatus(1, 2);
    EXPECT_EQ(engine::Cursor::GetLockState(), engine::CursorLockMode::eConfined);
    EXPECT_EQ(MiscCTool::GetCursorVal(1), 2);
    MiscCTool::SetCursorStatus(1, 9);  // no such mode: unchanged
    EXPECT_EQ(MiscCTool::GetCursorVal(1), 2);
    MiscCTool::SetCursorStatus(0, 0);
    EXPECT_EQ(MiscCTool::GetCursorVal(0), 0);
    MiscCTool::SetCursorStatus(0, 5);
    EXPECT_EQ(MiscCTool::GetCursorVal(0), 1);
    MiscCTool::SetCursorStatus(7, 0);
    EXPECT_EQ(MiscCTool::GetCursorVal(0), 1);
    EXPECT_EQ(MiscCTool::GetCursorVal(7), 0);

    using O = engine::ScreenOrientation;
    std::pair<int, O> orientations[] = {{1, O::ePortrait}, {2, O::ePortraitUpsideDown}, {3, O::eLandscapeLeft},
                                        {4, O::eLandscapeRight}, {5, O::eAutoRotation}};
    for (auto [code, o] : orientations) {
        MiscCTool::SetOrientation(code);
        EXPECT_EQ(engine::Screen::GetOrientation(), o) << code;
    }
    MiscCTool::SetOrientation(0);
    EXPECT_EQ(engine::Screen::GetOrientation(), O::eAutoRotation);

    kestrel::test::LogRecorder log;
    // Read before the change, because the log has to name the old priority as well as the new one.
    int before = engine::Application::GetBackgroundLoadingPriority();
    MiscCTool::SetBackLoadingPriority(4);
    EXPECT_EQ(engine::Application::GetBackgroundLoadingPriority(), 4);
    EXPECT_TRUE(log.Contains("last backloading priority " + std::to_string(before)));
    EXPECT_TRUE(log.Contains("now backloading priority 4"));
}

TEST_F(MiscCToolPlatformTest, BytesAndTextures) {
    auto bytes = MiscCTool::GenBytes(6);
    EXPECT_EQ(bytes, std::vector<uint8_t>(6, 0));
    EXPECT_TRUE(MiscCTool::GenBytes(-1).empty());
    // The arguments are target, offset, source and count: three bytes from offset 2 fill places 2
    // to 4 of the six.
    MiscCTool::CopyToBytes(bytes, 2, {1, 2, 3, 4}, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 1, 2, 3, 0}));
    MiscCTool::CopyToBytes(bytes, 0, {9}, 0);
    MiscCTool::CopyToBytes(bytes, 0, {9}, -2);
    // Offset 5 plus 2 bytes would need seven places. The copy is refused as a whole, not cut down
    // to the one byte that fits.
    MiscCTool::CopyToBytes(bytes, 5, {7, 7}, 2);  // past the end: nothing copied
    MiscCTool::CopyToBytes(bytes, 0, {7}, 2);     // more than the source holds
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 1, 2, 3, 0}));

    auto tex = MiscCTool::CreateTexture(2, 1, 5, true);
    EXPECT_EQ(tex->GetWidth(), 2);
    EXPECT_EQ(tex->GetFormat(), 5);
    EXPECT_TRUE(tex->HasMipmaps());
    // A 2 by 1 texture takes exactly 8 bytes, four for each pixel. Ten bytes are not whole pixels
    // and twelve are one pixel too many; both are turned down before the texture is touched, so
    // the apply count stays 0.
    MiscCTool::Tex32Apply(tex, std::vector<uint8_t>(10, 1));  // not whole pixels
    MiscCTool::Tex32Apply(tex, std::vector<uint8_t>(12, 1));  // three pixels for two
    MiscCTool::Tex32Apply(nullptr, std::vector<uint8_t>(8, 1));
    EXPECT_EQ(tex->GetApplyCount(), 0);
    EXPECT_TRUE(tex->GetPixels32().empty());
    std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    MiscCTool::Tex32Apply(tex, pixels);
    EXPECT_EQ(tex->GetPixels32(), pixels);
    EXPECT_EQ(tex->GetApplyCount(), 1);
}

TEST_F(MiscCToolPlatformTest, CallComponentStartsTheActivity) {
    kestrel::test::LogRecorder log;
    MiscCTool::CallComponent("com.example.app", "com.example.app.Main");  // no Java side: logged
    EXPECT_TRUE(log.Contains("CallComponent com.example.app/com.example.app.Main"));
    kestrel::DesktopJava::Options options;
    options.bAcceptActivities = true;
    kestrel::DesktopJava::Install(options);
    MiscCTool::CallComponent("com.example.app", "com.example.app.Main");
    EXPECT_EQ(kestrel::DesktopJava::TakeStartedIntents(),
              (std::vector<std::string>{"Intent { act=android.intent.action.VIEW cmp=com.example.app/com.example.app.Main }"}));
}

// The decoder is strict: the length must be a multiple of four, padding may stand only at the end,
// and no whitespace is skipped. The inputs with four form feeds or vertical tabs have a valid
// length, so they must fail on their characters. The fallback "?" separates a failed decode from
// an empty result.
TEST(TextCodec, Base64AndLossyUtf8) {
    EXPECT_EQ(kestrel::DecodeBase64("aGk=").value_or("?"), "hi");
    EXPECT_EQ(kestrel::DecodeBase64("").value_or("?"), "");
    for (const char* bad : {"aGk", "a Gk=", "!!!!", "aG=k", "aGk=\f\f\f\f", "\v\v\v\vaGk="}) EXPECT_FALSE(kestrel::DecodeBase64(bad).has_value()) << bad;
    EXPECT_EQ(kestrel::EncodeBase64("hi"), "aGk=");
    EXPECT_EQ(kestrel::DecodeUtf8Lossy("a\xE4\xB8\xAD" "b"), "a\xE4\xB8\xAD" "b");
    // Each malformed byte becomes its own replacement character, so the cut-off two-byte start at
    // the end gives two of them. The literals are split before "b" because a hex escape would
    // otherwise take that letter as a further digit.
    EXPECT_EQ(kestrel::DecodeUtf8Lossy("a\xFF" "b\xE4\xB8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(kestrel::DecodeUtf8Lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong forms are malformed";
}

}  // namespace
