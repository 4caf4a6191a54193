/*
 * Checks AndroidShareData by recording the Java calls it makes and by looking at the JSON file
 * those calls leave behind. A test builds a store object, sets or gets a value, then compares the
 * recorded call text with the expected list, so the number and order of calls count as well as the
 * results. Values pass through Cryptography on the way to the Java side and back, which is why
 * expected texts are built with the same cipher. The Java classes are process-wide state: they are
 * installed before use and undefined after each test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/JavaBridge.h"
#include "platform/AndroidShareData.h"
#include "platform/Cryptography.h"
#include "platform/DesktopJava.h"
#include "scripting/LuaTestSupport.h"
#include "support/ShellFixture.h"

using engine::JavaBridge;
using engine::JavaCallRecorder;
using kestrel::AndroidShareData;
using kestrel::Cryptography;
using kestrel::DesktopJava;
using Calls = std::vector<std::string>;

namespace {

class ShareData : public kestrel::test::ShellFixture {
protected:
    // The base fixture comes first, then the Java classes are defined, so a test body can
    // construct AndroidShareData at once.
    void SetUp() override {
        ShellFixture::SetUp();
        DesktopJava::Install();
    }
    // Undoes SetUp in reverse order. Some tests call UndefineAll themselves, so it runs twice
    // there and has to accept that.
    void TearDown() override {
        JavaBridge::UndefineAll();
        ShellFixture::TearDown();
    }
};

const std::string LOAD = "AndroidPackage.Host2Android.load";

}  // namespace

TEST_F(ShareData, ValuesTravelEncipheredThroughTheHostClass) {
    JavaCallRecorder rec;
    AndroidShareData data("com.example.hall", "shared");
    // TakeText also empties the recorder, so the later comparisons list just the calls made since
    // the previous one.
    EXPECT_EQ(rec.TakeText(), (Calls{"new AndroidPackage.Host2Android()"}));

    // Encrypting here gives the very text the store sends because the cipher is deterministic;
    // with a random salt or vector these expectations could not be written.
    const std::string k = Cryptography::Encrypt("uid"), v = Cryptography::Encrypt("玩家 42");
    EXPECT_FALSE(data.GetString("uid").has_value()) << "never saved: the default \"\" does not decipher";
    EXPECT_EQ(rec.TakeText(), (Calls{LOAD + "(\"com.example.hall\", \"shared\", \"" + k + "\", \"\")"}));

    data.SetString("uid", "玩家 42");
    EXPECT_EQ(rec.TakeText(),
              (Calls{"AndroidPackage.Host2Android.save(\"com.example.hall\", \"shared\", \"" + k + "\", \"" + v + "\")"}));
    // A round trip: the enciphered text is loaded by its enciphered key and deciphered again,
    // non-ASCII bytes included.
    EXPECT_EQ(data.GetString("uid").value_or("<none>"), "玩家 42");

    // On disk only the enciphered forms.
    auto store = nlohmann::json::parse(kestrel::test::ReadFileBytes(m_data / "AndroidShareData/com.example.hall/shared.json"));
    // Compares the whole document, so a stray plain key or a second entry would fail the test too.
    EXPECT_EQ(store, (nlohmann::json{{k, v}}));

    // Another object over the same store sees the value; another store does not.
    EXPECT_EQ(AndroidShareData("com.example.hall", "shared").GetString("uid").value_or("<none>"), "玩家 42");
    // The package name selects the folder and the second name the JSON file in it, hence the same
    // "shared" under another package is a separate store.
    EXPECT_FALSE(AndroidShareData("com.example.game", "shared").GetString("uid").has_value());

    // A value that does not decipher reads as nothing.
    store[k] = "bm90IGEgY2lwaGVy";
    // The file is replaced behind the back of an object that has already read the value. The next
    // read must go to the file again; a value cached in memory would still come back as "玩家 42".
    kestrel::test::WriteFileBytes(m_data / "AndroidShareData/com.example.hall/shared.json", store.dump());
    EXPECT_FALSE(data.GetString("uid").has_value());
}

TEST_F(ShareData, StoreNamesStayInsideTheDataFolder) {
    // Names that climb out with "..", as package or as file, an empty package, and a name with a
    // NUL inside. The NUL case needs the explicit length 3, since a plain literal would end at
    // "a".
    for (const auto& [pack, file] : std::vector<std::pair<std::string, std::string>>{
             {"..", "x"}, {"a/../..", "x"}, {"ok", "../../escape"}, {"", "x"}, {"ok", std::string("a\0b", 3)}}) {
        AndroidShareData data(pack, file);
        data.SetString("k", "v");  // ignored
        EXPECT_FALSE(data.GetString("k").has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(m_root / "escape.json"));
    // A refused name must be rejected before folders are made: even the acceptable package "ok"
    // leaves nothing behind when its file name is bad.
    EXPECT_FALSE(std::filesystem::exists(m_data / "AndroidShareData"));
}

TEST_F(ShareData, IsInstallAppAsksTheLauncherThenThePackageInfo) {
    // One package per line, with "#" starting a comment. The word "nolauncher" makes an app
    // installed but without a launch intent, which is what forces the second query.
    kestrel::test::WriteFileBytes(m_data / "installed_apps.txt",
                                  "# apps on this desktop\ncom.example.game\ncom.example.service nolauncher\n");
    const std::string pm = "android.content.pm.PackageManager.";
    const Calls head = {"engine.player.EnginePlayer.currentActivity", "android.app.Activity.getPackageManager()"};
    // The tail holds the calls after the shared head. For com.example.service the launch intent is
    // missing (False), so getPackageInfo is asked and answers True; for com.example.absent that
    // lookup fails, and no IsInstallApp2 line is logged.
    struct Case {
        const char* name;
        bool bInstalled;
        Calls tail;
        Calls logs;
    } cases[] = {
        {"com.example.game", true, {pm + "getLaunchIntentForPackage(\"com.example.game\")"}, {"INFO IsInstallApp1 True"}},
        {"com.example.service",
         true,
         {pm + "getLaunchIntentForPackage(\"com.example.service\")", pm + "getPackageInfo(\"com.example.service\", 0)"},
         {"INFO IsInstallApp1 False", "INFO IsInstallApp2 True"}},
        {"com.example.absent",
         false,
         {pm + "getLaunchIntentForPackage(\"com.example.absent\")", pm + "getPackageInfo(\"com.example.absent\", 0)"},
         {"INFO IsInstallApp1 False"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the query so that objects held by earlier code do not matter; the count
        // must be back at this number afterwards, also on the path where the lookup fails.
        const size_t live = JavaBridge::LiveObjects();
        JavaCallRecorder rec;
        kestrel::test::LogRecorder log;
        EXPECT_EQ(AndroidShareData::IsInstallApp(c.name), c.bInstalled);
        Calls expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(rec.TakeText(), expected);
        EXPECT_EQ(log.lines, c.logs);
        EXPECT_EQ(JavaBridge::LiveObjects(), live) << "every Java object obtained is released";
    }
    // With the classes gone the query must answer false instead of throwing.
    JavaBridge::UndefineAll();
    EXPECT_FALSE(AndroidShareData::IsInstallApp("com.example.game")) << "no Java side";
}

TEST_F(ShareData, StartActivityFailuresAreIgnored) {
    JavaCallRecorder rec;
    AndroidShareData data("p", "f");
    data.StartActivity("https://example.invalid/");  // the desktop has no activity: ignored
    EXPECT_EQ(rec.TakeText(),
              (Calls{"new AndroidPackage.Host2Android()", "AndroidPackage.Host2Android.startActivity(\"https://example.invalid/\")"}));
    JavaBridge::UndefineAll();
    AndroidShareData none("p", "f");  // no class: the object stays empty, every call fails quietly
    none.SetString("a", "b");
    EXPECT_FALSE(none.GetString("a").has_value());
}

// Runs the same store through the Lua bindings; the Java classes a test installs are undefined
// before the Lua fixture is torn down.
class ShareDataScript : public kestrel::test::LuaFixture {
protected:
    void TearDown() override {
        JavaBridge::UndefineAll();
        LuaFixture::TearDown();
    }
};

TEST_F(ShareDataScript, ScriptsCreateStoresAndQueryApps) {
    DesktopJava::Install();
    kestrel::test::WriteFileBytes(m_data / "installed_apps.txt", "com.example.game\n");
    // A missing value arrives in Lua as nil. IsInstallApp is called with a dot and with a colon;
    // the colon form passes d as an extra first argument, which the binding must skip.
    Run(R"(
        local d = AndroidShareData.New("com.example.hall", "s")
        assert(d:GetString("k") == nil)
        d:SetString("k", "v")
        assert(d:GetString("k") == "v")
        assert(d.PackName == "com.example.hall" and d.FileName == "s")
        assert(AndroidShareData.IsInstallApp("com.example.game") == true)
        assert(d:IsInstallApp("com.example.other") == false)
        d:StartActivity("https://example.invalid/")
    )");
}
