/*
 * Boots AppStart from small configurations and checks what reaches process-wide state: AppConst,
 * MiscCTool, UpdateWorker, the event bus and the screen. Boot() fixes the order: package file,
 * shell restart, the case's preparation, then the component. Adding the component already parses
 * the configuration and initialises the routes, while the event handlers and the platform start
 * wait for the first frame or the delay, so a test either checks at once or steps frames first.
 * The settings are static and outlive a boot object, so a case that needs defaults must go through
 * RestartShell.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "boot/AppConst.h"
#include "boot/AppStart.h"
#include "boot/ConfigUpdate.h"
#include "boot/MiscCTool.h"
#include "engine/Application.h"
#include "engine/Image.h"
#include "engine/Prefs.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "platform/SdkInterface.h"
#include "resources/ResUtil.h"
#include "support/ShellFixture.h"
#include "update/LoadFileWorker.h"
#include "update/UpdateWorker.h"

namespace kestrel {
namespace {

// Tests watch a boot through the Ref that Boot() returns: it turns false once the component is
// gone, which is how a rejected configuration shows.
class AppStartTest : public test::ShellFixture {
protected:
    void TearDown() override {
        // A boot sets the static ResUtil::bWork, so ResUtil is cleared here, before the base
        // fixture takes its own state down, and does not leak into the next test.
        ResUtil::Reset();
        ShellFixture::TearDown();
    }
    // A fresh engine whose package holds the configuration (none when config is null), and the
    // start scene's boot object with its AppStart. The shell state (the bus too) starts afresh.
    engine::Ref<AppStart> Boot(const char* config, engine::Platform platform = engine::Platform::eAndroid,
                               const std::function<void()>& beforeBoot = {}) {
        // Must come before the component is added, because AppStart reads the file while it is
        // being created.
        if (config) WritePackageFile("Resources/config.json", config);
        RestartShell(platform);
        // Runs after the restart, which renews the shell state: a WebUrl_key or PlatGameNameSt set
        // any earlier would be lost before AppStart reads it.
        if (beforeBoot) beforeBoot();
        m_bootObject = engine::SceneObject::Create("GameManager");
        return engine::Ref<AppStart>(m_bootObject->AddComponent<AppStart>());
    }
    // Kept so that tests can look up or add components beside AppStart, and can destroy the boot
    // object to play a restart.
    engine::Ref<engine::SceneObject> m_bootObject;
};

// One row of the parsing table. The check runs after one frame, so it sees both the parsed values
// and what the first frame set.
struct CfgCase {
    const char* name;
    const char* config;
    std::function<void()> before;  // runs on the fresh engine before the boot component wakes
    std::function<void(AppStart&)> check;
};

TEST_F(AppStartTest, ParseCfgReadsEveryKeyByItsRule) {
    const CfgCase cases[] = {
        {"url gets the platform suffix without a separator", R"({"url":" abc ","ver":"5"})", {},
         [](AppStart&) {
             // The blanks go first and the suffix is then glued on: " abc " becomes "abc", then
             // "abcAndroid/". A url therefore has to bring its own final slash. The quoted "5" is
             // read as the number 5.
             EXPECT_EQ(AppConst::WebUrl, "abcAndroid/");
             EXPECT_EQ(AppConst::Version, 5);
         }},
        {"url that already ends with the suffix", R"({"url":"http://h.invalid/Android/","ver":1})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::WebUrl, "http://h.invalid/Android/"); }},
        {"no url keeps the default address", R"({"ver":1})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::WebUrl, "127.0.0.1"); }},
        {"the launcher key wins, even without url", R"({"ver":1})", [] { AppConst::WebUrl_key = "http://k/"; },
         [](AppStart&) { EXPECT_EQ(AppConst::WebUrl, "http://k/Android/"); }},
        {"ver that is not a number keeps 32", R"({"ver":"x"})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::Version, 32); }},
        {"PingWaitTime abc becomes 0", R"({"ver":1,"PingWaitTime":"abc"})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::PingWaitTime, 0.0f); }},
        {"PingWaitTime as a number", R"({"ver":1,"PingWaitTime":1.5})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::PingWaitTime, 1.5f); }},
        {"downloadType abc keeps 1", R"({"ver":1,"downloadType":"abc"})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::LoadType, 1); }},
        {"downloadType 2", R"({"ver":1,"downloadType":"2"})", {},
         [](AppStart&) { EXPECT_EQ(AppConst::LoadType, 2); }},
        {"UpdateResExternal -1 clears both", R"({"ver":1,"UpdateResExternal":-1})", {},
         [](AppStart&) {
             // -1 differs from 0 only in the second flag: both values turn UpdateGameResAtExt off,
             // but the quoted 0 in the next row leaves bDefaultGameLoad on.
             EXPECT_FALSE(AppConst::UpdateGameResAtExt);
             EXPECT_FALSE(AppConst::bDefaultGameLoad);
         }},
        {"UpdateResExternal 0", R"({"ver":1,"UpdateResExternal":"0"})", {},
         [](AppStart&) {
             EXPECT_FALSE(AppConst::UpdateGameResAtExt);
             EXPECT_TRUE(AppConst::bDefaultGameLoad);
         }},
        {"lang does not override a stored language", R"({"ver":1,"lang":"en"})",
         [] { engine::Prefs::Current().SetString("Plat_Lang", "ch"); },
         [](AppStart&) { EXPECT_EQ(engine::Prefs::Current().GetString("Plat_Lang"), "ch"); }},
        {"lang is stored trimmed when nothing is stored", R"({"ver":1,"lang":" en "})",
         [] { engine::Prefs::Current().DeleteKey("Plat_Lang"); },
         [](AppStart&) { EXPECT_EQ(engine::Prefs::Current().GetString("Plat_Lang"), "en"); }},
        {"a touch platform name checks the network after 5 s", R"({"ver":1,"PlatName":" XyzTC "})", {},
         [](AppStart& a) {
             // " XyzTC " is trimmed and lower-cased to "xyztc". The name alone brings the 5 s
             // delay and the network check, since this configuration has neither "delay" nor
             // "autochecknet".
             EXPECT_EQ(a.delaySec, 5);
             EXPECT_TRUE(UpdateWorker::autoCheckNet);
             EXPECT_EQ(AppConst::PlatGameName, "xyztc");
         }},
        {"delay and autochecknet override the network rule",
         R"({"ver":1,"PlatName":"XyzTC","delay":0,"autochecknet":"0"})", {},
         [](AppStart& a) {
             // An explicit 0 counts as a value, not as absent, so it replaces the 5 s that the
             // same platform name gives in the row above.
             EXPECT_EQ(a.delaySec, 0);
             EXPECT_FALSE(UpdateWorker::autoCheckNet);
         }},
        {"the test launcher's suffix, lower-cased", R"({"ver":1,"PlatName":"Hall"})",
         [] { AppConst::PlatGameNameSt = " b "; },
         [](AppStart&) { EXPECT_EQ(AppConst::PlatGameName, "hallb"); }},
        {"caseSense keeps the letter case", R"({"ver":1,"PlatName":"Hall","caseSense":1})",
         [] { AppConst::PlatGameNameSt = " b "; },
         [](AppStart&) { EXPECT_EQ(AppConst::PlatGameName, "Hallb"); }},
        {"debug absent is the release configuration", R"({"ver":1})", [] { MiscCTool::bFormat = false; },
         [](AppStart&) { EXPECT_TRUE(MiscCTool::bFormat); }},
        {"debug 1", R"({"ver":1,"debug":1})", {}, [](AppStart&) { EXPECT_FALSE(MiscCTool::bFormat); }},
        {"debug that does not parse counts as 0", R"({"ver":1,"debug":"yes"})", [] { MiscCTool::bFormat = false; },
         [](AppStart&) { EXPECT_TRUE(MiscCTool::bFormat); }},
        {"ExternalPingUrl is not trimmed, offnet", R"({"ver":1,"ExternalPingUrl":" http://p ","offnet":1})", {},
         [](AppStart&) {
             EXPECT_EQ(AppConst::ExternalPingUrl, " http://p ");
             EXPECT_TRUE(AppConst::bEnableOffnet);
         }},
        {"run modes and the package resource configuration", R"({"ver":1,"need_extract_res":1})", {},
         [](AppStart& a) {
             EXPECT_TRUE(AppConst::UpdateMode);
             EXPECT_TRUE(AppConst::LuaBundleMode);
             EXPECT_TRUE(AppConst::bAbAsyncLoad);
             EXPECT_EQ(MiscCTool::GetPackResVal("need_extract_res"), "1");
             EXPECT_TRUE(a.sdk);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = Boot(c.config, engine::Platform::eAndroid, c.before);
        ASSERT_TRUE(app);
        // A rejected configuration removes the component, so the Ref is tested after the frame and
        // before the check dereferences it.
        E().RunFrames(1);
        ASSERT_TRUE(app) << "the configuration was rejected";
        c.check(*app);
    }
}

// Five ways to be rejected: "ver" missing, an array instead of an object, text that is no JSON,
// and a null for "url" or for "delay". So "ver" is required, and a null is not treated like an
// absent key.
TEST_F(AppStartTest, AnUnreadableConfigurationRemovesTheBootComponent) {
    for (const char* config : {R"({"url":"abc"})", R"([1,2])", "not json", R"({"ver":1,"url":null})",
                               R"({"ver":1,"delay":null})"}) {
        SCOPED_TRACE(config);
        // A new recorder per configuration, so an error logged for one of them cannot satisfy the
        // check for the next.
        test::LogRecorder log;
        auto app = Boot(config);
        // More than the one frame a good boot needs to register its handlers, so the zero counts
        // below mean that start-up was stopped, not that it is still pending.
        E().RunFrames(3);
        EXPECT_FALSE(app);
        EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);
        EXPECT_EQ(EventManager::Inst().HandlerCount(18), 0u);
        EXPECT_FALSE(log.Contains("-------AppConst.CodeVer---"));
        bool bError = false;
        // rfind with position 0 matches only at the start of the line, so the word ERROR inside a
        // message does not count.
        for (auto& l : log.lines) bError |= l.rfind("ERROR ", 0) == 0;
        EXPECT_TRUE(bError);
    }
}

// A missing file is reported as an exception in the log and stops the boot before the routes, the
// handlers and the platform, so the scene has no UrlsUpdate object either.
TEST_F(AppStartTest, WithoutAConfigurationTheBootStops) {
    test::LogRecorder log;
    auto app = Boot(nullptr);
    E().RunFrames(3);
    EXPECT_TRUE(log.Contains("EXCEPTION 缺少配置"));
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);
    EXPECT_EQ(EventManager::Inst().HandlerCount(18), 0u);
    EXPECT_EQ(engine::Engine::Current().GetScene().Find("UrlsUpdate"), nullptr);  // routes not initialised
}

TEST_F(AppStartTest, FirstFrameStartsThePlatformAfterTheDelay) {
    test::LogRecorder log;
    auto app = Boot(R"({"url":"abc","ver":"5","PlatName":"XyzTC","delay":2})");
    // Created after Boot(), because the restart inside it renews the bus and would drop an earlier
    // recorder, but before the first frame, so the start event cannot be missed.
    test::EventRecorder startGame(101);
    EXPECT_EQ(EventManager::Inst().HandlerCount(18), 0u);  // registered on the first frame
    E().RunFrames(1);
    EXPECT_EQ(EventManager::Inst().HandlerCount(18), 1u);
    EXPECT_EQ(EventManager::Inst().HandlerCount(19), 1u);
    EXPECT_TRUE(ResUtil::bWork);
    EXPECT_TRUE(log.Contains("INFO -------AppConst.CodeVer---60"));
    EXPECT_FALSE(log.Contains("EXCEPTION"));  // the android build passes its check
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);
    // The two steps bracket the 2 s delay: one frame plus 1.9 s is still short of it, and another
    // 0.2 s passes it. The 0.1 s margin has to stay larger than one frame.
    E().RunSeconds(1.9);
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);
    E().RunSeconds(0.2);
    auto plat = AppFacade::PeekApp(FaceType::ePlat);
    ASSERT_NE(plat, nullptr);
    EXPECT_EQ(plat->GameName(), "xyztc");
    // The path is WebUrl, the game name and a slash: "abc" became "abcAndroid/" when parsed, then
    // "xyztc/" follows.
    EXPECT_EQ(plat->UrlPath(), "abcAndroid/xyztc/");
    EXPECT_NE(plat->GetManager<GameManager>(ManagerName::Game), nullptr);
    ASSERT_FALSE(startGame.calls.empty());
    EXPECT_EQ(startGame.calls[0], (EventArgs{"xyztc", 1}));
}

// With delay 0 the platform is there after the same frame that registers the handlers. bInit is
// checked before that frame, which ties the route set-up to creation.
TEST_F(AppStartTest, WithoutDelayThePlatformStartsOnTheFirstFrame) {
    auto app = Boot(R"({"ver":1,"PlatName":"XyzTC","delay":0})");
    EXPECT_TRUE(ConfigUpdate::Inst().bInit);  // the creation step initialised the routes
    E().RunFrames(1);
    EXPECT_NE(AppFacade::PeekApp(FaceType::ePlat), nullptr);
}

// Every profile boots its own build without an exception; a description of another build
// target raises the check's error.
TEST_F(AppStartTest, BuildTargetCheckPerProfile) {
    for (engine::Platform p : {engine::Platform::eAndroid, engine::Platform::eIOS, engine::Platform::eDesktop,
                               engine::Platform::eEditor}) {
        SCOPED_TRACE(engine::PlatformName(p));
        test::LogRecorder log;
        auto app = Boot(R"({"ver":1,"delay":0})", p);
        E().RunFrames(2);
        EXPECT_FALSE(log.Contains("EXCEPTION"));
        // Without arguments CheckVer tests the running build against its own profile. The cases
        // further down use the static form, which takes the description and the platform and so
        // needs no boot.
        EXPECT_NO_THROW(app->CheckVer());
        EXPECT_TRUE(log.Contains("-------AppConst.CodeVer---"));
        EXPECT_NE(AppFacade::PeekApp(FaceType::ePlat), nullptr);
        EXPECT_EQ(EventManager::Inst().HandlerCount(19), 1u);
    }
    // A description lists build targets, each closed by a semicolon. It passes when it names the
    // running platform and no other. For "Iphone;" on Android the error is "no Android ver", not
    // "is Iphone ver"; a foreign target is named when the own one is present, as in
    // "Android;Iphone;".
    struct Case {
        const char* desc;
        engine::Platform platform;
        const char* error;  // nullptr: passes
    } cases[] = {
        {"Android;", engine::Platform::eAndroid, nullptr},
        {"Editor;Android;", engine::Platform::eAndroid, "is Editor ver"},
        {"Iphone;", engine::Platform::eAndroid, "no Android ver"},
        {"Android;Iphone;", engine::Platform::eAndroid, "is Iphone ver"},
        {"Desktop;", engine::Platform::eAndroid, "no Android ver"},
        {"Android;", engine::Platform::eIOS, "no Iphone ver"},
        {"Editor;Iphone;", engine::Platform::eIOS, "is Editor ver"},
        {"Android;", engine::Platform::eEditor, "no Editor ver"},
        {"Android;", engine::Platform::eDesktop, "no Desktop ver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        if (!c.error) {
            EXPECT_NO_THROW(AppStart::CheckVer(c.desc, c.platform));
            continue;
        }
        try {
            AppStart::CheckVer(c.desc, c.platform);
            // Reached only when nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ShellError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// In the editor the root is the package folder plus "/Kestrel". On Android the call throws instead
// of returning an empty path, so a caller has to know that it runs in the editor.
TEST_F(AppStartTest, FrameworkRootOnlyInTheEditor) {
    RestartShell(engine::Platform::eEditor);
    EXPECT_EQ(AppConst::FrameworkRoot(), m_package.string() + "/Kestrel");
    RestartShell(engine::Platform::eAndroid);
    try {
        AppConst::FrameworkRoot();
        FAIL();
    } catch (const ShellError& e) {
        EXPECT_STREQ(e.what(), "-----------FrameworkRoot---------- only use in editor");
    }
}

// Takes the place of the platform SDK and writes down what AppStart asks of it, so share and
// install requests can be compared as plain text.
class RecordingSdk : public SdkInterface {
    KESTREL_COMPONENT(RecordingSdk, SdkInterface)
public:
    // The strings come by value because a coroutine keeps its own copies, while references could
    // dangle after a suspension. The co_return is what makes this body a coroutine; it ends
    // without waiting for a frame.
    engine::Routine ShareImg(std::string filePath, std::string tip1, std::string tip2) override {
        calls.push_back("share " + filePath + " " + tip1 + " " + tip2);
        co_return;
    }
    engine::Routine InstallPack(std::string apkPath) override {
        calls.push_back("install " + apkPath);
        co_return;
    }
    std::vector<std::string> calls;
};

TEST_F(AppStartTest, LoadFileAndExcuteRequests) {
    auto app = Boot(R"({"ver":1,"delay":0})");
    E().RunFrames(1);
    // Swapped in after the first frame, when the boot has already set its own sdk, so the boot
    // cannot overwrite the recorder.
    auto* sdk = m_bootObject->AddComponent<RecordingSdk>();
    app->sdk = sdk;
    EventManager& bus = EventManager::Inst();

    bus.Send(EEvent::LoadFile, EventArgs{1, "http://f", 2.5f});  // a progress report: not a request
    bus.Send(EEvent::LoadFile, EventArgs{0, "http://f"});         // too short
    EXPECT_EQ(m_bootObject->GetComponent<LoadFileWorker>(), nullptr);
    // A request has the number 0 first, then the address and the target path. 0.0 is accepted as
    // 0, and the worker component is on the boot object as soon as Send returns.
    bus.Send(EEvent::LoadFile, EventArgs{0.0, "http://f", "a/b.bin"});
    auto* worker = m_bootObject->GetComponent<LoadFileWorker>();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->url, "http://f");

    // Four shapes that are dropped silently: an empty list, a share (1) with three of its four
    // elements, the unknown kind 2, and an install (0) without a path.
    bus.Send(EEvent::Excute, EventArgs{});
    bus.Send(EEvent::Excute, EventArgs{1, "p.png", "t1"});  // three elements: nothing shared
    bus.Send(EEvent::Excute, EventArgs{2, "x", "y", "z"});
    bus.Send(EEvent::Excute, EventArgs{0});
    EXPECT_TRUE(sdk->calls.empty());
    bus.Send(EEvent::Excute, EventArgs{1, "p.png", "t1", "t2"});
    // The kind may also come as text: "0" is converted and means install, which needs just one
    // more element. Both calls are recorded without a frame in between.
    bus.Send(EEvent::Excute, EventArgs{"0", "a.apk"});
    EXPECT_EQ(sdk->calls, (std::vector<std::string>{"share p.png t1 t2", "install a.apk"}));
}

TEST_F(AppStartTest, ScreenMaskTouchesAndFitScreen) {
    engine::Ref<engine::SceneObject> mask;
    engine::Image *horizontal = nullptr, *vertical = nullptr;
    // The mask is built in the preparation step because the restart brings a fresh scene and
    // AppStart looks for the mask while it is created. The names and the nesting under UIRoot have
    // to match that search.
    auto app = Boot(R"({"ver":1,"fitScreen":"1"})", engine::Platform::eAndroid, [&] {
        auto ui = engine::SceneObject::Create("UIRoot");
        mask = engine::SceneObject::Create("ScreenMask", ui.Get());
        horizontal = engine::SceneObject::Create("horizontal", mask.Get())->AddComponent<engine::Image>();
        vertical = engine::SceneObject::Create("vertical", mask.Get())->AddComponent<engine::Image>();
    });
    EXPECT_EQ(horizontal->alphaHitTestMinimumThreshold, 0.5f);
    EXPECT_EQ(vertical->alphaHitTestMinimumThreshold, 0.5f);
    // With fitScreen "1" the mask ends up inactive, although both of its images have still been
    // given their threshold.
    EXPECT_FALSE(mask->IsActiveSelf());
    // This boot replaces the engine, so horizontal and vertical point into the old scene from here
    // on and must not be used again.
    auto app2 = Boot(R"({"ver":1,"fitScreen":1})");  // no mask in the scene: nothing happens
    E().RunFrames(1);
    EXPECT_TRUE(app2);
}

TEST_F(AppStartTest, ARestartReadsTheConfigurationAgain) {
    auto first = Boot(R"({"url":"http://a/","ver":7,"PlatName":"HallTC","offnet":1,"need_extract_res":1})");
    E().RunFrames(1);
    // These differ from the first configuration and from the second, so each check below can tell
    // a value that was reset from one that was applied again or kept.
    AppConst::Version = 1;      // values the scripts changed meanwhile
    AppConst::LoadType = 3;
    AppConst::WebUrl = "http://chosen/Android/";
    // The restart: the boot object goes, a new one with a new AppStart comes (same process).
    engine::DestroyImmediate(m_bootObject.Get());
    // Written without RestartShell, so the static settings survive. The new file has no "url",
    // "PlatName" or "offnet", which shows what an absent key does on a second start.
    WritePackageFile("Resources/config.json", R"({"ver":8,"need_extract_res":0})");
    auto again = engine::SceneObject::Create("GameManager")->AddComponent<AppStart>();
    EXPECT_EQ(AppConst::WebUrl, "127.0.0.1");      // reset, and no "url" now
    // The second configuration names no platform. PlatGameName still holds "halltc" from the first
    // boot, and the 5 s follow from that.
    EXPECT_EQ(again->delaySec, 5);                 // the network rule still sees "halltc"
    EXPECT_EQ(AppConst::Version, 8);               // present: applied again
    EXPECT_EQ(AppConst::LoadType, 3);              // absent: kept
    EXPECT_TRUE(AppConst::bEnableOffnet);
    EXPECT_EQ(MiscCTool::GetPackResVal("need_extract_res"), "1");  // the first configuration stays
}

TEST_F(AppStartTest, DesktopWindowSettings) {
    struct Case {
        const char* file;  // content of exCfg.txt, nullptr: no file
        bool bFull;
        int width, height;
    };
    // The defaults are a 1280 by 720 window. A good "ScreenWh" such as " 1024 ; 768 " is split at
    // the semicolon and trimmed. A FullScreen of 2 also discards the size beside it, while an
    // absent FullScreen does not.
    const Case cases[] = {
        {nullptr, false, 1280, 720},
        {R"({"FullScreen":1})", true, 1280, 720},
        {R"({"FullScreen":"0","ScreenWh":"800;600"})", false, 800, 600},
        {R"({"ScreenWh":" 1024 ; 768 "})", false, 1024, 768},
        {R"({"FullScreen":2,"ScreenWh":"800;600"})", false, 1280, 720},
        {R"({"ScreenWh":"800"})", false, 1280, 720},
        {R"({"ScreenWh":"a;b"})", false, 1280, 720},
        {"[]", false, 1280, 720},
    };
    const auto cwd = std::filesystem::current_path();
    test::TempDir work;
    // exCfg.txt is looked up in the working directory, so the test moves into an empty folder and
    // cannot pick up a file from wherever it was started.
    std::filesystem::current_path(work.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Clears the file of the previous case, which the "no file" case depends on. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(work.path / "exCfg.txt");
        if (c.file) test::WriteFileBytes(work.path / "exCfg.txt", c.file);
        Boot(R"({"ver":1})", engine::Platform::eDesktop);  // the creation step applies the file
        EXPECT_EQ(engine::Screen::IsFullScreen(), c.bFull);
        EXPECT_EQ(engine::Screen::GetWidth(), c.width);
        EXPECT_EQ(engine::Screen::GetHeight(), c.height);
    }
    // A mobile host never reads it.
    test::WriteFileBytes(work.path / "exCfg.txt", R"({"FullScreen":1})");
    auto app = Boot(R"({"ver":1})");
    // Called directly on the default Android profile: the platform test sits inside the method, so
    // the file is ignored even when a caller skips the check.
    app->PaseExPcCfg();
    EXPECT_FALSE(engine::Screen::IsFullScreen());
    // Goes back before TempDir leaves scope, so the folder is not the working directory when it is
    // removed, and later tests start where they expect to.
    std::filesystem::current_path(cwd);
}

// Handlers run inside Send, so a conversion error comes out at the sender. "share" is no number at
// all, while 70000 is one and is refused as a kind all the same.
TEST_F(AppStartTest, AHandlerValueThatIsNoNumberReachesTheSender) {
    auto app = Boot(R"({"ver":1,"delay":0})");
    E().RunFrames(1);
    EXPECT_THROW(EventManager::Inst().Send(EEvent::Excute, EventArgs{"share"}), ShellError);
    EXPECT_THROW(EventManager::Inst().Send(EEvent::LoadFile, EventArgs{70000, "u", "p"}), ShellError);
}

}  // namespace
}  // namespace kestrel
