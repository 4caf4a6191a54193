#include <gtest/gtest.h>

#include <filesystem>

#include "engine/Behaviour.h"
#include "engine/JavaBridge.h"
#include "engine/SceneObject.h"
#include "facades/EEvent.h"
#include "platform/AndroidSdkMb.h"
#include "platform/DesktopDevice.h"
#include "platform/DesktopJava.h"
#include "platform/DesktopSdkMb.h"
#include "support/ShellFixture.h"
#include "support/TextShape.h"

using engine::JavaBridge;
using engine::JavaCallRecorder;
using kestrel::AndroidSdkMb;
using kestrel::DesktopDevice;
using kestrel::DesktopJava;
using Calls = std::vector<std::string>;

namespace {

// Carries its own quotes because the recorder prints string arguments in quotes.
constexpr const char* APK_TYPE = "\"application/vnd.android.package-archive\"";

// An Android bridge on the boot object over the desktop stand-ins of the Java side.
class SdkBridge : public kestrel::test::ShellFixture {
protected:
    void TearDown() override {
        // Java definitions are set through static calls and belong to no test object, so they are
        // removed here lest the next test start with them.
        JavaBridge::UndefineAll();
        ShellFixture::TearDown();
    }
    AndroidSdkMb* Attach(DesktopJava::Options options = {}) {
        // bAccept overrides whatever the caller put into the options, so a test that wants
        // activities refused sets the member before calling Attach. Each call also replaces
        // m_boot, and Run then works on the new bridge.
        options.bAcceptActivities = bAccept;
        DesktopJava::Install(options);
        m_boot = engine::SceneObject::Create("GameManager");
        return m_boot->AddComponent<AndroidSdkMb>();
    }
    std::string DataFile(const std::string& rel, const std::string& bytes = "x") {
        auto p = m_data / rel;
        std::filesystem::create_directories(p.parent_path());
        kestrel::test::WriteFileBytes(p, bytes);
        return p.string();
    }
    // The routine runs up to its first wait inside this call, which is why tests can check Java
    // calls and events right after it without running a frame.
    void Run(engine::Routine r) { m_boot->GetComponent<AndroidSdkMb>()->StartRoutine(std::move(r)); }
    bool bAccept = true;
    engine::Ref<engine::SceneObject> m_boot;
};

}  // namespace

TEST_F(SdkBridge, SetUpReadsApiLevelActivityAndPackageName) {
    // Created before Attach so that it catches the set-up calls. The tests that look at a single
    // operation create theirs after Attach to leave those calls out.
    JavaCallRecorder rec;
    auto* sdk = Attach();
    EXPECT_EQ(rec.TakeText(), (Calls{"android.os.Build$VERSION.SDK_INT", "engine.player.EnginePlayer.currentActivity",
                                     "android.app.Activity.getApplicationContext()", "android.app.Application.getPackageName()"}));
    EXPECT_EQ(sdk->SDK_INT, 30);
    EXPECT_EQ(AndroidSdkMb::BuglyAppIDForAndroid(), "") << "a deployment setting, none by default";
    EXPECT_EQ(sdk->PackageName(), "org.kestrel.shell");
    EXPECT_EQ(kestrel::SdkInterface::Inst, sdk);
    EXPECT_TRUE(sdk->currentActivity);

    // Without a Java side the first step fails, is logged, and ends the set-up.
    JavaBridge::UndefineAll();
    kestrel::test::LogRecorder log;
    auto other = engine::SceneObject::Create("Other");
    auto* bare = other->AddComponent<AndroidSdkMb>();
    // TakeText empties the recorder, so this list holds the second bridge's calls alone: SDK_INT
    // failed and the activity was not asked for. GetIMEI then falls back to its error value.
    EXPECT_EQ(rec.TakeText(), (Calls{"android.os.Build$VERSION.SDK_INT"}));
    EXPECT_TRUE(log.Contains("ERROR AndroidSdkMb: SDK_INT: java.lang.ClassNotFoundException: android.os.Build$VERSION"));
    EXPECT_FALSE(bare->currentActivity);
    EXPECT_EQ(bare->GetIMEI(), "error_IMEI");
}

TEST_F(SdkBridge, DeviceIdClipboardAndToast) {
    auto* sdk = Attach();
    JavaCallRecorder rec;
    const std::string id = sdk->GetIMEI();
    EXPECT_TRUE(kestrel::test::HasShape(id, "###############")) << id;
    // The bridge and DesktopDevice must agree on the id, which therefore cannot be made up anew
    // for each call.
    EXPECT_EQ(id, DesktopDevice::DeviceId()) << "stable";
    EXPECT_EQ(rec.TakeText(), (Calls{"android.app.Activity.getSystemService(\"phone\")",
                                     "android.telephony.TelephonyManager.getImei(0)"}));

    EXPECT_TRUE(sdk->CopytoClipBoard("复制 me", false));
    EXPECT_EQ(rec.TakeText(),
              (Calls{"android.content.Context.CLIPBOARD_SERVICE", "android.app.Activity.getSystemService(\"clipboard\")",
                     "new java.lang.String(\"复制 me\")",
                     "android.content.ClipData.newPlainText(\"data\", java.lang.String(复制 me))",
                     "android.content.ClipboardManager.setPrimaryClip(android.content.ClipData)"}));
    EXPECT_EQ(kestrel::test::ReadFileBytes(m_data / "clipboard.txt"), "复制 me");
    EXPECT_EQ(DesktopDevice::GetClipboard(), "复制 me");

    kestrel::test::LogRecorder log;
    std::vector<std::string> notices;
    // The sink captures a local vector by reference, so it is taken out again below before that
    // vector goes out of scope.
    DesktopDevice::SetNoticeSink([&](const std::string& t) { notices.push_back(t); });
    EXPECT_TRUE(sdk->ShowToast("保存成功"));
    DesktopDevice::SetNoticeSink({});
    EXPECT_EQ(rec.TakeText(), (Calls{"new java.lang.String(\"保存成功\")", "android.widget.Toast.LENGTH_SHORT",
                                     "android.widget.Toast.makeText(android.app.Activity, java.lang.String(保存成功), 0)",
                                     "android.widget.Toast.show()"}));
    EXPECT_TRUE(log.Contains("INFO Toast: 保存成功"));
    EXPECT_EQ(notices, (Calls{"保存成功"}));
}

TEST_F(SdkBridge, DeviceRefusingTheIdentifierGivesErrorImei) {
    DesktopJava::Options o;
    o.bRefuseImei = true;
    auto* sdk = Attach(o);
    kestrel::test::LogRecorder log;
    // The Java exception must not escape: the bridge logs it as a warning and answers with a fixed
    // text that callers can compare with.
    EXPECT_EQ(sdk->GetIMEI(), "error_IMEI");
    EXPECT_TRUE(log.Contains("WARNING GetIMEI: java.lang.SecurityException"));
}

TEST_F(SdkBridge, InstallPackFollowsTheApiLevel) {
    const std::string apk = DataFile("hall/update.apk");
    const std::string file = "java.io.File(" + apk + ")";
    const Calls below24 = {
        "android.content.Intent.ACTION_VIEW",
        "new android.content.Intent(\"android.intent.action.VIEW\")",
        "new java.io.File(\"" + apk + "\")",
        "android.net.Uri.fromFile(" + file + ")",
        "android.content.Intent.setDataAndType(android.net.Uri(file://" + apk + "), " + APK_TYPE + ")",
        "android.content.Intent.FLAG_ACTIVITY_NEW_TASK",
        "android.content.Intent.addFlags(268435456)",
        "android.content.Intent.setClassName(\"com.android.packageinstaller\", "
        "\"com.android.packageinstaller.PackageInstallerActivity\")",
        "android.app.Activity.startActivity(android.content.Intent)"};
    const std::string contentUri = "content://org.kestrel.shell.fileprovider/files/update.apk";
    const Calls from24 = {
        "android.app.Activity.getApplicationContext()",
        "android.app.Application.getPackageName()",
        "android.content.Intent.ACTION_VIEW",
        "new android.content.Intent(\"android.intent.action.VIEW\")",
        "new java.io.File(\"" + apk + "\")",
        "android.support.v4.content.FileProvider.getUriForFile(android.app.Application, "
        "\"org.kestrel.shell.fileprovider\", " + file + ")",
        "android.content.Intent.setDataAndType(android.net.Uri(" + contentUri + "), " + APK_TYPE + ")",
        "android.content.Intent.FLAG_ACTIVITY_NEW_TASK",
        "android.content.Intent.addFlags(268435456)",
        "android.content.Intent.FLAG_GRANT_READ_URI_PERMISSION",
        "android.content.Intent.addFlags(1)",
        "android.app.Activity.startActivity(android.content.Intent)"};
    // 23 and 24 lie on either side of the switch and 33 shows that it stays switched. The flags
    // add up: FLAG_ACTIVITY_NEW_TASK is 268435456, and the read permission for the content URI
    // adds 1, giving 268435457. The calls member is a reference, so the two lists above must
    // outlive the table.
    struct Case {
        int sdkInt;
        const Calls& calls;
        std::string started;
    } cases[] = {
        {23, below24,
         "Intent { act=android.intent.action.VIEW dat=file://" + apk +
             " typ=application/vnd.android.package-archive flg=268435456 "
             "cmp=com.android.packageinstaller/com.android.packageinstaller.PackageInstallerActivity }"},
        {24, from24,
         "Intent { act=android.intent.action.VIEW dat=" + contentUri + " typ=application/vnd.android.package-archive flg=268435457 }"},
        {33, from24,
         "Intent { act=android.intent.action.VIEW dat=" + contentUri + " typ=application/vnd.android.package-archive flg=268435457 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdkInt);
        DesktopJava::Options o;
        o.sdkInt = c.sdkInt;
        auto* sdk = Attach(o);
        kestrel::test::EventRecorder failures(static_cast<int>(kestrel::EEvent::InstallFail));
        JavaCallRecorder rec;
        Run(sdk->InstallPack(apk));
        EXPECT_EQ(rec.TakeText(), c.calls);
        EXPECT_EQ(DesktopJava::TakeStartedIntents(), (Calls{c.started}));
        EXPECT_TRUE(failures.calls.empty());
        // The next pass attaches a bridge to a new GameManager, so this one is destroyed and a
        // frame is run first.
        engine::Destroy(m_boot.Get());
        E().RunFrames(1);
    }
}

TEST_F(SdkBridge, InstallPackOnlyInstallsFromTheDataFolderAndReportsFailure) {
    auto* sdk = Attach();
    const std::string inside = DataFile("hall/a.apk");
    // The outside file really exists, so a refusal below is due to where it lies and not to a
    // missing file.
    kestrel::test::WriteFileBytes(m_root / "outside.apk", "x");
    std::filesystem::create_symlink(m_root / "outside.apk", m_data / "link.apk");
    kestrel::test::EventRecorder failures(static_cast<int>(kestrel::EEvent::InstallFail));
    JavaCallRecorder rec;
    kestrel::test::LogRecorder log;
    // The paths leave the data folder in different ways: absolute, relative through "..", through
    // a link that itself lies inside, and through ".." behind a valid prefix. The link and the
    // prefix case would pass a plain comparison of path beginnings, so the path has to be resolved
    // first. The empty path and the data folder itself name no package.
    for (const std::string& bad : Calls{(m_root / "outside.apk").string(), "../outside.apk", (m_data / "link.apk").string(),
                                  (m_data / "hall/../../outside.apk").string(), "/etc/passwd", "", m_data.string()}) {
        SCOPED_TRACE(bad);
        Run(sdk->InstallPack(bad));
        EXPECT_TRUE(rec.TakeText().empty()) << "nothing reaches the Java side";
    }
    // One event for each of the seven paths; the counts further down build on this number.
    EXPECT_EQ(failures.calls.size(), 7u);
    for (auto& args : failures.calls) EXPECT_EQ(args.size(), 1u);
    EXPECT_TRUE(log.Contains("WARNING Error:InstallPack: ../outside.apk is outside the data folder"));

    // A relative path is taken from the data folder.
    Run(sdk->InstallPack("hall/a.apk"));
    EXPECT_EQ(DesktopJava::TakeStartedIntents().size(), 1u);
    EXPECT_EQ(failures.calls.size(), 7u);

    // A phone on which no activity takes the intent: the Java exception and its trace.
    JavaBridge::UndefineAll();
    // Attach reads bAccept, so it is changed first, and sdk is reassigned because Run now uses the
    // new boot object's component. The path is a good one, so the eighth failure comes from
    // startActivity.
    bAccept = false;
    sdk = Attach();
    Run(sdk->InstallPack(inside));
    EXPECT_EQ(failures.calls.size(), 8u);
    EXPECT_TRUE(log.Contains("WARNING Error:android.content.ActivityNotFoundException: No Activity found to handle Intent"));
    EXPECT_TRUE(log.Contains(" -- \tat android.app.Activity.startActivity"));
}

TEST_F(SdkBridge, ShareImgKeepsOnePictureAndDeletesItAfter35Seconds) {
    auto* sdk = Attach();
    const std::string pic = DataFile("shot.jpg", "jpeg bytes");
    kestrel::test::EventRecorder failures(static_cast<int>(kestrel::EEvent::ShareFail));
    JavaCallRecorder rec;
    // Run returns while the routine waits to delete the picture, so the intent has been started
    // and the picture is still in the media store. The first text travels with the picture, the
    // second is the title of the chooser.
    Run(sdk->ShareImg(pic, "tip one", "tip two"));
    const std::string uri1 = "content://media/external/images/media/1";
    EXPECT_EQ(rec.TakeText(),
              (Calls{"new android.content.Intent()", "android.content.Intent.ACTION_SEND",
                     "android.content.Intent.setAction(\"android.intent.action.SEND\")",
                     "android.app.Activity.getContentResolver()",
                     "android.provider.MediaStore$Images$Media.insertImage(android.content.ContentResolver, \"" + pic +
                         "\", \"tamzoShareTmpPic1\", \"tamzoShareTmpPic1\")",
                     "android.net.Uri.parse(\"" + uri1 + "\")", "android.content.Intent.EXTRA_STREAM",
                     "android.content.Intent.putExtra(\"android.intent.extra.STREAM\", android.net.Uri(" + uri1 + "))",
                     "android.content.Intent.EXTRA_TEXT",
                     "android.content.Intent.putExtra(\"android.intent.extra.TEXT\", \"tip one\")",
                     "android.content.Intent.setType(\"image/jpeg\")",
                     "android.content.Intent.createChooser(android.content.Intent, \"tip two\")",
                     "android.app.Activity.startActivity(android.content.Intent)"}));
    ASSERT_EQ(DesktopJava::TakeStartedIntents().size(), 1u);
    EXPECT_EQ(DesktopJava::MediaStoreUris(), (Calls{uri1}));

    // A second share 10 s later deletes the first picture before it inserts its own.
    E().RunSeconds(10);
    Run(sdk->ShareImg(pic, "again", "again"));
    // Only the start of the sequence is compared: the delete has to come ahead of the new intent
    // and insert, so that no more than one picture is held at a time.
    Calls second = rec.TakeText();
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[0], "android.app.Activity.getContentResolver()");
    EXPECT_EQ(second[1], "android.content.ContentResolver.delete(android.net.Uri(" + uri1 + "), null, null)");
    const std::string uri2 = "content://media/external/images/media/2";
    EXPECT_EQ(DesktopJava::MediaStoreUris(), (Calls{uri2}));

    // The first routine ends at 35 s and leaves the second picture its own 35 s.
    E().RunSeconds(26);
    // 10 + 26 = 36 s after the first share, its routine has ended. It must not delete the second
    // picture, which is 26 s old and due at 45 s.
    EXPECT_EQ(DesktopJava::MediaStoreUris(), (Calls{uri2}));
    // Now at 46 s, past the second picture's own 35 s, the store is empty and the bridge has let
    // go of its URI object.
    E().RunSeconds(10);
    EXPECT_TRUE(DesktopJava::MediaStoreUris().empty());
    EXPECT_FALSE(sdk->shareUriObject);
    EXPECT_TRUE(failures.calls.empty());

    // A picture that is not there: warning and ShareFail.
    kestrel::test::LogRecorder log;
    Run(sdk->ShareImg((m_data / "missing.jpg").string(), "a", "b"));
    ASSERT_EQ(failures.calls.size(), 1u);
    EXPECT_TRUE(log.Contains("WARNING ShareImg: java.io.FileNotFoundException"));

    // Quitting deletes the picture still held.
    Run(sdk->ShareImg(pic, "a", "b"));
    // The picture is held again and its 35 s have not passed, so its removal below can come from
    // OnApplicationQuit alone.
    EXPECT_EQ(DesktopJava::MediaStoreUris().size(), 1u);
    sdk->OnApplicationQuit();
    EXPECT_TRUE(DesktopJava::MediaStoreUris().empty());
}

TEST_F(SdkBridge, PlatformProfileChoosesTheBridge) {
    struct Case {
        engine::Platform platform;
        const char* type;
    } cases[] = {{engine::Platform::eAndroid, "AndroidSdkMb"},
                 {engine::Platform::eIOS, "IOSSdkMb"},
                 {engine::Platform::eDesktop, "DesktopSdkMb"},
                 {engine::Platform::eEditor, "SdkInterface"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Without this, classes defined for the Android row would still be there in the later rows
        // and break their HasClass check.
        JavaBridge::UndefineAll();
        RestartShell(c.platform);
        auto boot = engine::SceneObject::Create("GameManager");
        auto* sdk = kestrel::SdkInterface::AttachPlatformSdk(*boot);
        ASSERT_NE(sdk, nullptr);
        EXPECT_STREQ(sdk->TypeName(), c.type);
        EXPECT_EQ(JavaBridge::HasClass(JavaBridge::PLAYER_CLASS), c.platform == engine::Platform::eAndroid);
    }
}

TEST_F(SdkBridge, DesktopBridgeGivesTheDesktopsAnswers) {
    RestartShell(engine::Platform::eDesktop);
    auto boot = engine::SceneObject::Create("GameManager");
    auto* sdk = boot->AddComponent<kestrel::DesktopSdkMb>();
    EXPECT_EQ(sdk->GetIMEI(), DesktopDevice::DeviceId());
    EXPECT_TRUE(sdk->CopytoClipBoard("text", true));
    EXPECT_EQ(DesktopDevice::GetClipboard(), "text");
    kestrel::test::LogRecorder log;
    EXPECT_TRUE(sdk->ShowToast("hello"));
    EXPECT_TRUE(log.Contains("INFO Toast: hello"));
    kestrel::test::EventRecorder installFail(static_cast<int>(kestrel::EEvent::InstallFail));
    kestrel::test::EventRecorder shareFail(static_cast<int>(kestrel::EEvent::ShareFail));
    // Started on sdk directly, since Run looks for an AndroidSdkMb on m_boot and this test has
    // neither. Both routines report failure within StartRoutine, so no frame is run before the
    // events are counted.
    sdk->StartRoutine(sdk->InstallPack("a.apk"));
    sdk->StartRoutine(sdk->ShareImg("p.jpg", "a", "b"));
    EXPECT_EQ(installFail.calls.size(), 1u) << "nothing on a desktop installs a package";
    EXPECT_EQ(shareFail.calls.size(), 1u);
    EXPECT_TRUE(log.Contains("WARNING Error:InstallPack: the desktop host cannot install Android packages"));
}
