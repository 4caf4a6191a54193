/*
 * Runs the start scene of a package through engine frames and checks what the two launchers leave
 * behind: the addresses in AppConst, the choice saved in Prefs, and whether the boot object was
 * activated. A case prepares its package and key files, then starts the shell, which builds the
 * scene and keeps a reference to the boot object. From there RunFrames and RunSeconds move the
 * countdown along, and button calls stand in for the user. The settings are static and shared by
 * all cases, so the fixture resets them around each test and before each start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "boot/AllHallTest.h"
#include "boot/AppConst.h"
#include "boot/AppStart.h"
#include "boot/DeploymentSettings.h"
#include "boot/KeyFlieStart.h"
#include "boot/StartScene.h"
#include "engine/Application.h"
#include "engine/Prefs.h"
#include "engine/SceneObject.h"
#include "engine/Text.h"
#include "resources/ResUtil.h"
#include "support/LoopbackHttp.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

// The start scene of a package that asks for launchers; "delay" keeps the platform facade from
// starting within a test, so only the launchers and the boot component's creation step run.
class LauncherTest : public test::ShellFixture {
public:
    // WriteKey takes its default table from the current settings, often before Start has loaded a
    // package. Without the reset a table left by an earlier test would scramble the key.
    void SetUp() override {
        ShellFixture::SetUp();
        DeploymentSettings::Reset();
    }
    void TearDown() override {
        DeploymentSettings::Reset();
        ShellFixture::TearDown();
    }
    // The launcher text goes into the JSON string as it is, so a comma-separated list such as
    // "KeyFlieStart, AllHallTest" asks for both, and neither argument may hold a quote or
    // backslash. The files must be written before the shell restarts. The ASSERT at the end leaves
    // only this helper: after a failure the calling test still runs on.
    void Start(const std::string& launcher, const std::string& platName = "hall",
               engine::Platform platform = engine::Platform::eAndroid) {
        DeploymentSettings::Reset();
        WritePackageFile("Resources/config.json", R"({"ver": 1, "url": "http://127.0.0.1:9/", "delay": 1000, "PlatName": ")" +
                                                      platName + R"(", "launcher": ")" + launcher + R"("})");
        RestartShell(platform);
        BuildStartScene(E());
        m_boot = KeyFlieStart::FindBootObject();
        ASSERT_TRUE(m_boot);
    }
    // Scrambles a copy of the address in place, so the file has exactly as many bytes as the
    // address. The default table is looked up at each call, not once, and so follows the settings
    // in force at that moment.
    void WriteKey(const std::string& address, const ScrambleSet& set = DeploymentSettings::Get().keyFilePcScramble) {
        std::string bytes = address;
        ResUtil::Apply(bytes.data(), bytes.size(), set);
        test::WriteFileBytes(m_data / "gamekey.txt", bytes);
    }
    bool Released() const { return m_boot && m_boot->IsActiveSelf(); }
    KeyFlieStart* Key() const { return E().GetScene().FindComponent<KeyFlieStart>(); }
    engine::Engine& E() const { return *m_engine; }
    // Held as a Ref so that it turns false when the scene destroys the object. Released() then
    // reports false too, instead of touching a dead object.
    engine::Ref<engine::SceneObject> m_boot;
};

// Six ticks of half a second make 3.0 s. One frame plus 2.9 s is still short of that, and the
// further 0.3 s passes it, so the two checks close in on the moment of release from both sides.
TEST_F(LauncherTest, GoodKeyFileBecomesTheOnlyRouteAfterTheCountdown) {
    WriteKey("http://127.0.0.1:8080/\n");  // a line end after the address
    test::LogRecorder log;
    Start("KeyFlieStart");
    EXPECT_FALSE(Released());
    EXPECT_FALSE(m_boot->GetComponent<AppStart>()->IsDestroyPending());
    E().RunFrames(1);
    EXPECT_EQ(AppConst::WebUrl_key.value_or("<none>"), "http://127.0.0.1:8080/") << "trimmed";
    E().RunSeconds(2.9);
    EXPECT_FALSE(Released());
    E().RunSeconds(0.3);
    EXPECT_TRUE(Released()) << "6 half-second ticks";
    // The launcher removes itself once it has released the boot object, so a pointer taken from
    // Key() earlier must not be used after this point.
    EXPECT_FALSE(Key());
    // The address from the key file has replaced the url of config.json, with the folder of the
    // platform, Android by default in Start, added to it.
    EXPECT_EQ(AppConst::WebUrl, "http://127.0.0.1:8080/Android/");
    EXPECT_TRUE(log.Contains("INFO ---------begin---------\npath: 1\n---------end---------http://127.0.0.1:8080/\n"));
    EXPECT_TRUE(log.Contains("------------wait tick 0 False---------------------"));
}

// Three ways to have no usable address: no file, a file scrambled with the other table, and a file
// whose only content is a line end, which leaves nothing after trimming. In each of them the
// launcher must keep holding the boot object and show the reason on its panel.
TEST_F(LauncherTest, WithoutAGoodKeyTheBootObjectIsNeverReleased) {
    struct Case {
        const char* what;
        std::function<void(LauncherTest&)> prepare;
        const char* line;
    } cases[] = {
        {"no key file", [](LauncherTest&) {}, "---------no ip---------"},
        {"another table", [](LauncherTest& t) { t.WriteKey("http://127.0.0.1:8080/", DeploymentSettings::Get().keyFileIosScramble); },
         "ERR:the key does not hold an address"},
        {"only a line end", [](LauncherTest& t) { t.WriteKey("\r\n"); }, "ERR:the key does not hold an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The data folder lasts through the loop, so the key file of the previous case would
        // otherwise be found by the next one.
        std::filesystem::remove(m_data / "gamekey.txt");
        c.prepare(*this);
        test::LogRecorder log;
        Start("KeyFlieStart");
        // Taken before time runs, while the launcher surely exists. The Ref would turn false if
        // the panel were destroyed during the wait, and the ASSERT below stops the test before it
        // is used.
        auto panel = engine::Ref<engine::SceneObject>(Key()->logGo);
        // Forty times the normal 3 s countdown, so a release that was merely late would show up as
        // well.
        E().RunSeconds(120);
        EXPECT_FALSE(Released());
        EXPECT_FALSE(AppConst::WebUrl_key.has_value());
        EXPECT_TRUE(log.Contains(c.line));
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->IsActiveSelf()) << "the log panel shows what went wrong";
        EXPECT_NE(panel->GetComponent<engine::Text>()->GetText().find(c.line), std::string::npos);
    }
}

// Checks that each platform takes its key from its own source with its own table. The ports tell
// the sources apart: 8081 can only come from the download and 8082 only from the file in the
// package.
TEST_F(LauncherTest, PackageKeySetsAndTheIosDownload) {
    test::LoopbackHttp http;
    // Both sets start as the iOS default and then have a different factor changed, so each key has
    // to be read with the set that the package names for that platform.
    ScrambleSet ios = DeploymentSettings::DefaultKeyFileIosScramble(), pc = ios;
    ios.factor1 = 3, pc.factor2 = 7;  // sets of this deployment's own
    std::string served = "http://127.0.0.1:8081/";
    ResUtil::Apply(served.data(), served.size(), ios);
    // Only this path has a handler, so the request for missing.key is answered with an error
    // status and exercises the failed download.
    http.server.Get("/keys/ios_game.key", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served, "application/octet-stream");
    });
    http.Start();
    // Writes a set in the form the settings file uses: two lower-case hex digits for each key
    // byte, high half first, so 0xA7 becomes "a7", followed by the four factors in order. The
    // unsigned loop variable matters, because a negative char would index outside the digit table.
    auto setJson = [](const ScrambleSet& s) {
        static const char* hex = "0123456789abcdef";
        std::string k;
        for (unsigned char c : s.key) k += {hex[c >> 4], hex[c & 15]};
        return R"({"key": ")" + k + R"(", "factors": [)" + std::to_string(s.factor1) + ", " + std::to_string(s.factor2) + ", " +
               std::to_string(s.factor3) + ", " + std::to_string(s.factor4) + "]}";
    };
    // An empty key means that no address may be set and the boot object must stay held; the last
    // check of the loop relies on this.
    struct Case {
        engine::Platform platform;
        std::string url;
        std::optional<std::string> key;
        const char* line;
    } cases[] = {
        {engine::Platform::eIOS, http.Url("/keys/ios_game.key"), "http://127.0.0.1:8081/", "-----load www------"},
        {engine::Platform::eIOS, http.Url("/keys/missing.key"), std::nullopt, "---------ip_ios ERR---------"},
        {engine::Platform::eIOS, "", std::nullopt, "---------ip_ios ERR---------no key address"},
        {engine::Platform::eDesktop, "", "http://127.0.0.1:8082/", "path: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WritePackageFile("Resources/deployment.json", R"({"keyFilePcScramble": )" + setJson(pc) + R"(, "keyFileIosScramble": )" +
                                                          setJson(ios) + R"(, "keyFileIosUrl": ")" + c.url + R"("})");
        test::PinLoopbackProbe(m_package);
        std::string key = "http://127.0.0.1:8082/";
        ResUtil::Apply(key.data(), key.size(), pc);
        test::LogRecorder log;
        Start("KeyFlieStart", "hall", c.platform);
        // Written after Start but before the first frame, which is early enough because the
        // launcher looks for the key only once frames run.
        if (c.platform == engine::Platform::eDesktop) test::WriteFileBytes(m_package / "StreamingAssets/gamekey.txt", key);
        // The download needs real time, which engine frames alone do not give, so the loop sleeps
        // 2 ms between frames. The limit of 200 rounds ends the wait even if the closing line is
        // never logged.
        for (int i = 0; i < 200 && !log.Contains("---------end---------"); ++i) {
            E().RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(AppConst::WebUrl_key, c.key);
        // Longer than the 3 s countdown, so a good key has released the boot object by now and a
        // missing one has had its chance to do so wrongly.
        E().RunSeconds(4);
        EXPECT_EQ(Released(), c.key.has_value());
    }
}

TEST_F(LauncherTest, HiddenTapSequenceHoldsAndReleases) {
    WriteKey("http://127.0.0.1:8080/");
    Start("KeyFlieStart");
    E().RunFrames(1);
    KeyFlieStart* key = Key();
    test::LogRecorder log;
    for (int tag : {KeyFlieStart::TAP_COUNT, KeyFlieStart::TAP_ARM, KeyFlieStart::TAP_COUNT, KeyFlieStart::TAP_RESET})
        key->onClickButton(tag);  // counting without arming does nothing; a reset disarms
    // The line shows the tag and then the counter after the tap. The four taps run like this:
    // counting while unarmed stays at 0, arming sets 1, counting gives 2, and the reset returns to
    // 0.
    EXPECT_TRUE(log.Contains("INFO click 2 0"));
    EXPECT_TRUE(log.Contains("INFO click 1 1"));
    EXPECT_TRUE(log.Contains("INFO click 2 2"));
    EXPECT_TRUE(log.Contains("INFO click 0 0"));
    key->onClickButton(KeyFlieStart::TAP_ARM);
    for (int i = 0; i < KeyFlieStart::OPEN_TAPS; ++i) key->onClickButton(KeyFlieStart::TAP_COUNT);
    EXPECT_TRUE(log.Contains("INFO ----------open-------log------"));
    EXPECT_TRUE(key->logGo->IsActiveSelf());
    E().RunSeconds(120);
    EXPECT_FALSE(Released()) << "held for minutes";
    EXPECT_TRUE(log.Contains("------------wait tick 589 True---------------------")) << "every tick above 10 waits 5 s more";
    // The counter goes on from the opening taps, so closing needs no second arming.
    for (int i = 0; i < KeyFlieStart::CLOSE_TAPS; ++i) key->onClickButton(KeyFlieStart::TAP_COUNT);
    EXPECT_TRUE(log.Contains("INFO ----------close-------log------"));
    // A long tick may already be under way when the hold is lifted, and its extra 5 s have to run
    // out first.
    E().RunSeconds(6);
    EXPECT_TRUE(Released());
}

// Goes through the click events of the scene's buttons instead of calling onClickButton, so it
// fails if a button is missing, renamed or wired to another tag.
TEST_F(LauncherTest, TapButtonsOfTheSceneReachTheSequence) {
    WriteKey("http://127.0.0.1:8080/");
    Start("KeyFlieStart");
    E().RunFrames(1);
    auto* root = &Key()->GetSceneObject();
    auto tap = [&](const char* name) { root->FindChild(name)->GetComponent<engine::Button>()->OnClick().Invoke(); };
    tap("TapArm");
    for (int i = 0; i < KeyFlieStart::OPEN_TAPS; ++i) tap("TapCount");
    // Exact equality holds only because no frame has run since the last tap; the countdown would
    // otherwise have lowered the value.
    EXPECT_EQ(Key()->waitTick, KeyFlieStart::HOLD_TICKS);
    tap("TapReset");
    EXPECT_EQ(Key()->clickNum, 0);
}

// The entries are named by index. Entry 0 is the default and stands for an empty suffix; entry 2
// adds "2" to the "hall" of the package and gives "hall2".
TEST_F(LauncherTest, ChooserStoresTheSuffixAndReleases) {
    Start("AllHallTest");
    AllHallTest* hall = E().GetScene().FindComponent<AllHallTest>();
    ASSERT_TRUE(hall);
    E().RunFrames(1);
    EXPECT_FALSE(Released());
    EXPECT_EQ(hall->customInput->GetText(), "");
    engine::SceneObject* list = hall->chooseList.Get();
    ASSERT_EQ(list->GetChildCount(), size_t(AllHallTest::CHOICES));
    EXPECT_EQ(list->GetChild(0)->GetName(), "0");
    EXPECT_EQ(list->GetChild(0)->GetComponentInChildren<engine::Text>()->GetText(), "默认");
    EXPECT_EQ(list->GetChild(2)->GetComponentInChildren<engine::Text>()->GetText(), "2");
    EXPECT_FALSE(hall->logTestTrans) << "detached and forgotten";
    EXPECT_TRUE(E().GetScene().Find("/LogTest"));

    test::LogRecorder log;
    list->GetChild(2)->GetComponent<engine::Button>()->OnClick().Invoke();
    EXPECT_TRUE(Released());
    EXPECT_TRUE(log.Contains("INFO 选择启动项:2"));
    EXPECT_TRUE(log.Contains("INFO app go"));
    EXPECT_EQ(AppConst::PlatGameName, "hall2");
    EXPECT_EQ(engine::Prefs::Current().GetString(AllHallTest::SAVE_KEY), "2");

    // The next start offers the last choice again; the default choice leaves the name alone.
    Start("AllHallTest");
    // Start replaced the whole scene, so the old pointer is dead and the chooser has to be looked
    // up again.
    hall = E().GetScene().FindComponent<AllHallTest>();
    E().RunFrames(1);
    EXPECT_EQ(hall->customInput->GetText(), "2");
    hall->chooseList->GetChild(0)->GetComponent<engine::Button>()->OnClick().Invoke();
    EXPECT_EQ(AppConst::PlatGameName, "hall");
    // The fallback "?" separates a stored empty suffix from a key that was never written.
    EXPECT_EQ(engine::Prefs::Current().GetString(AllHallTest::SAVE_KEY, "?"), "");
}

// The suffix becomes part of a folder name, so path separators, parent steps and embedded zero
// bytes are refused. A refusal changes nothing and leaves the chooser usable: the same button
// works with the next good text.
TEST_F(LauncherTest, ChooserRefusesSuffixesThatLeaveTheDataFolder) {
    Start("AllHallTest");
    AllHallTest* hall = E().GetScene().FindComponent<AllHallTest>();
    E().RunFrames(1);
    test::LogRecorder log;
    // The explicit length keeps the zero byte inside the last string; built from the literal alone
    // it would end after "a".
    for (const std::string& bad : std::vector<std::string>{"/../x", "..", "a/b", "a\\b", std::string("a\0b", 3)}) {
        hall->customInput->SetText(bad);
        hall->btnGo->OnClick().Invoke();
        EXPECT_FALSE(Released()) << bad;
    }
    EXPECT_TRUE(log.Contains("ERROR 选择启动项 refused"));
    EXPECT_EQ(engine::Prefs::Current().GetString(AllHallTest::SAVE_KEY, "?"), "?");
    // Outer spaces are trimmed before the suffix is used, which gives "hallb".
    hall->customInput->SetText(" b ");
    hall->btnGo->OnClick().Invoke();
    EXPECT_TRUE(Released());
    EXPECT_EQ(AppConst::PlatGameName, "hallb");
}

TEST_F(LauncherTest, WithBothLaunchersOnlyTheChooserReleasesAndTheKeyStillApplies) {
    WriteKey("http://127.0.0.1:8080/");
    Start("KeyFlieStart, AllHallTest");
    E().RunFrames(1);
    KeyFlieStart* key = Key();
    ASSERT_TRUE(key) << "the chooser activated the key launcher";
    // With a chooser present the key launcher gets no boot object, so the end of its countdown can
    // apply the address but cannot start the boot.
    EXPECT_FALSE(key->mAppGo);
    EXPECT_EQ(AppConst::WebUrl_key.value_or("<none>"), "http://127.0.0.1:8080/");
    E().RunSeconds(5);
    EXPECT_FALSE(Key()) << "the key launcher is gone";
    EXPECT_FALSE(Released()) << "and did not release the boot object";
    AllHallTest* hall = E().GetScene().FindComponent<AllHallTest>();
    hall->chooseList->GetChild(1)->GetComponent<engine::Button>()->OnClick().Invoke();
    EXPECT_TRUE(Released());
    EXPECT_EQ(AppConst::WebUrl, "http://127.0.0.1:8080/Android/");
    EXPECT_EQ(AppConst::PlatGameName, "hall1");
}

// No start scene is built here, so both launchers find nothing to release and must log that
// instead of failing. A 200 by 800 screen becomes 300 by 300: the chooser sets both sides, not
// just the narrow one.
TEST_F(LauncherTest, LaunchersWithoutABootObjectStillRun) {
    RestartShell();
    engine::Screen::SetResolution(200, 800, false);  // too narrow for the chooser
    test::LogRecorder log;
    auto* key = KeyFlieStart::CreateInScene(false);
    AllHallTest::CreateInScene(&key->GetSceneObject());
    EXPECT_TRUE(log.Contains("INFO ----------hall find no app go----------"));
    EXPECT_TRUE(log.Contains("INFO ----------file   find no app go----------"));
    EXPECT_EQ(engine::Screen::GetWidth(), 300);
    EXPECT_EQ(engine::Screen::GetHeight(), 300);
    E().RunFrames(1);
    E().GetScene().FindComponent<AllHallTest>()->btnGo->OnClick().Invoke();
    EXPECT_TRUE(log.Contains("INFO ---------- app no go----------"));
}

// Shutting down destroys the held object while it is still inactive. Leaving the scene must not
// count as a release.
TEST_F(LauncherTest, QuittingWhileHeldStartsNoBoot) {
    Start("KeyFlieStart");  // no key: held
    E().RunSeconds(2);
    m_engine->Shutdown();
    EXPECT_FALSE(m_boot) << "the boot object went with the scene, never activated";
}

}  // namespace
}  // namespace kestrel
