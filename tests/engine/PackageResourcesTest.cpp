/*
 * Checks that a package reads the same from a folder and from a zip, that broken archives are
 * refused, and that the application layer reports the right platform rules. The parameterized
 * fixture builds one file tree and zips it for the archive run, so a single set of expectations
 * serves both forms. The broken-archive test makes its own files with the zip and python3
 * commands, which must be installed. The application tests run on the engine fixture instead and
 * cover platform paths, quit, screen and device settings, and the queue of posted jobs that
 * RunFrames drains.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/PackageResources.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::ReadFileBytes;
using kestrel::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// The same package as a folder and as a zip archive (the Android form).
class PackageResourcesTest : public ::testing::TestWithParam<bool> {
protected:
    // The folder is written in both cases. For the archive, zip runs from inside that folder, so
    // entry names begin with Resources/ and assets/, just like the paths relative to the folder.
    void SetUp() override {
        auto folder = dir.path / "pkg";
        WriteFileBytes(folder / "Resources/config.json", "{\"a\":1}");
        kestrel::test::PinLoopbackProbe(folder);
        WriteFileBytes(folder / "Resources/urls.txt", "http://x/");
        WriteFileBytes(folder / "Resources/ui/LoadingPanel.prefab", "prefab");
        WriteFileBytes(folder / "assets/files.txt", "list");
        // An empty file, to tell "present with no bytes" from "not found" later on.
        WriteFileBytes(folder / "assets/hall/a.lua", "");
        path = folder.string();
        if (GetParam()) {
            path = (dir.path / "pkg.apk").string();
            std::string cmd = "cd '" + folder.string() + "' && zip -qr '" + path + "' Resources assets";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
    }
    kestrel::test::TempDir dir;
    // What the tests open: the folder, or pkg.apk when the parameter is true.
    std::string path;
};

TEST_P(PackageResourcesTest, ResourcesByNameAndFilesByInnerPath) {
    PackageResources pkg(path);
    EXPECT_EQ(pkg.IsArchive(), GetParam());
    struct Case {
        const char* name;
        // nullopt means the name must not be found, and HasResource has to agree with LoadResource
        // on that.
        std::optional<std::string> bytes;
    } cases[] = {
        {"config", "{\"a\":1}"},
        {"urls", "http://x/"},
        {"ui/LoadingPanel", "prefab"},
        {"LoadingPanel", std::nullopt},  // names are paths below Resources
        {"config.json", std::nullopt},   // names carry no extension
        {"../Resources/config", std::nullopt},
        {"/config", std::nullopt},
        {"missing", std::nullopt},
    };
    for (auto& c : cases) {
        EXPECT_EQ(pkg.LoadResource(c.name), c.bytes) << c.name;
        EXPECT_EQ(pkg.HasResource(c.name), c.bytes.has_value()) << c.name;
    }
    EXPECT_EQ(pkg.ReadFile("assets/files.txt"), "list");
    EXPECT_EQ(pkg.ReadFile("assets/hall/a.lua"), "");  // empty, but there
    // A file system would resolve this to an existing file; the package refuses it in both forms,
    // so a folder accepts no more than an archive does.
    EXPECT_EQ(pkg.ReadFile("assets/../assets/files.txt"), std::nullopt);
    EXPECT_TRUE(pkg.HasFile("assets/files.txt"));
    EXPECT_FALSE(pkg.HasFile("assets/none"));
    // The listing goes into subfolders and gives paths from the package root, the same form
    // ReadFile takes. Comparing vectors pins the order too.
    EXPECT_EQ(pkg.ListFiles("assets"), (std::vector<std::string>{"assets/files.txt", "assets/hall/a.lua"}));
    // This static call gets the path itself, which is a plain folder in the Folder run, so it has
    // to serve both forms.
    EXPECT_EQ(PackageResources::ReadArchiveEntry(path, "assets/files.txt"), "list");
}

// Bool() supplies false and true, giving one Folder run and one Zip run of each TEST_P.
INSTANTIATE_TEST_SUITE_P(FolderAndZip, PackageResourcesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zip" : "Folder"; });

// A package file that cannot be read as one zip archive is refused whole, with one error that
// says why: not a zip, a damaged (here: truncated) one, or one with two entries of one name
// (zip readers disagree on which copy counts, so its content would be ambiguous).
TEST(PackageResources, BrokenArchivesAreRefusedAndSayWhy) {
    kestrel::test::TempDir dir;
    const fs::path src = dir.path / "src";
    WriteFileBytes(src / "Resources/config.json", R"({"ver":1})");
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q '" + (dir.path / "good.apk").string() + "' Resources/config.json").c_str()), 0);
    const std::string good = ReadFileBytes(dir.path / "good.apk");
    // Python's zipfile adds a second entry under a name already present and only warns, which the
    // filter silences; this is how the duplicate gets into the archive.
    ASSERT_EQ(std::system(("python3 -c \"import zipfile, warnings; warnings.simplefilter('ignore'); "
                           "z = zipfile.ZipFile('" + (dir.path / "dup.apk").string() + "', 'w'); "
                           "z.writestr('Resources/config.json', '{}'); z.writestr('Resources/config.json', '{}'); z.close()\"").c_str()), 0);
    WriteFileBytes(dir.path / "bad.apk", "not a zip");
    // A zip ends with its end-of-central-directory record, 22 bytes when there is no comment, so
    // losing 30 bytes removes it whole. The start still looks like a zip, which sets this case
    // apart from bad.apk.
    WriteFileBytes(dir.path / "cut.apk", good.substr(0, good.size() - 30));
    const std::pair<const char*, const char*> cases[] = {
        {"bad.apk", "it is not a zip archive ("},
        {"cut.apk", "the archive is damaged or truncated ("},
        {"dup.apk", "the archive holds two entries named \"Resources/config.json\""},
    };
    for (const auto& [file, damage] : cases) {
        SCOPED_TRACE(file);
        // Declared before pkg so that it also sees what the constructor logs. The single error
        // expected below covers opening and both failed lookups together.
        kestrel::test::LogCapture log;
        PackageResources pkg((dir.path / file).string());
        EXPECT_FALSE(pkg.IsArchive());
        // rfind from position 0 can match only at the start, so a result of 0 means the text
        // begins with the expected words; the detail after an open parenthesis is not pinned.
        EXPECT_EQ(pkg.ArchiveDamage().rfind(damage, 0), 0u) << pkg.ArchiveDamage();
        EXPECT_EQ(pkg.LoadResource("config"), std::nullopt);
        EXPECT_FALSE(pkg.HasFile("Resources/config.json"));
        EXPECT_EQ(log.Count(LogLevel::eError), 1);
    }
    // The uncut archive has to open, which shows that the refusals above come from the damage and
    // not from the way the archives are made.
    PackageResources ok((dir.path / "good.apk").string());
    EXPECT_TRUE(ok.ArchiveDamage().empty());
    EXPECT_EQ(ok.LoadResource("config"), R"({"ver":1})");
}

class ApplicationTest : public kestrel::test::EngineFixture {};

TEST_F(ApplicationTest, PlatformProfilesSetTheRulesAndPaths) {
    struct Case {
        Platform platform;
        bool bMobile, bEditor;
        // Android gets a jar URL that points into the package file, iOS the Raw folder, and
        // desktop and editor share StreamingAssets. The strings are built before the first
        // restart, so m_package must stay the same across RestartEngine.
        std::string streamingAssets;
    } cases[] = {
        {Platform::eAndroid, true, false, "jar:file://" + m_package.string() + "!/assets"},
        {Platform::eIOS, true, false, m_package.string() + "/Raw"},
        {Platform::eDesktop, false, false, m_package.string() + "/StreamingAssets"},
        {Platform::eEditor, false, true, m_package.string() + "/StreamingAssets"},
    };
    for (auto& c : cases) {
        RestartEngine(c.platform);
        SCOPED_TRACE(PlatformName(c.platform));
        EXPECT_EQ(Application::GetPlatform(), c.platform);
        EXPECT_EQ(Application::IsMobilePlatform(), c.bMobile);
        EXPECT_EQ(Application::IsEditor(), c.bEditor);
        EXPECT_EQ(Application::GetPersistentDataPath(), m_data.string());
        EXPECT_EQ(Application::GetDataPath(), m_package.string());
        EXPECT_EQ(Application::GetStreamingAssetsPath(), c.streamingAssets);
    }
    // Left uninitialized, so it may be read only after a ParsePlatform call that returned true.
    Platform p;
    EXPECT_TRUE(ParsePlatform("ios", p));
    EXPECT_EQ(p, Platform::eIOS);
    EXPECT_FALSE(ParsePlatform("windows", p));
}

TEST_F(ApplicationTest, QuitScreenCursorVibrationAndPostQueue) {
    Application::Quit(3);
    Application::Quit(5);  // the first request wins
    EXPECT_TRUE(Application::IsQuitRequested());
    EXPECT_EQ(Application::GetQuitCode(), 3);
    Application::SetTargetFrameRate(60);
    EXPECT_EQ(E().GetClock().GetTargetFrameRate(), 60);
    Screen::SetSleepTimeout(-1);
    EXPECT_EQ(Screen::GetSleepTimeout(), -1);
    Screen::SetOrientation(ScreenOrientation::eLandscapeLeft);
    Screen::SetAutorotate(ScreenOrientation::ePortrait, false);
    EXPECT_EQ(Screen::GetOrientation(), ScreenOrientation::eLandscapeLeft);
    EXPECT_FALSE(Screen::GetAutorotate(ScreenOrientation::ePortrait));
    EXPECT_EQ(Screen::GetWidth(), 1280);
    Cursor::SetVisible(false);
    EXPECT_FALSE(Cursor::IsVisible());
    int shaken = 0;
    Handheld::SetVibrateHook([&] { ++shaken; });
    Handheld::Vibrate();
    EXPECT_EQ(shaken, 1);
    EXPECT_EQ(Handheld::GetVibrateCount(), 1);

    std::vector<int> ran;
    // Joining at once puts this job in the queue ahead of the next one, which is why ran must
    // start with 1.
    std::thread([&] { E().Post([&] { ran.push_back(1); }); }).join();
    E().Post([&] {
        ran.push_back(2);
        E().Post([&] { ran.push_back(3); });  // posted while draining: next frame
        throw std::runtime_error("job failed");  // logged, the rest still runs
    });
    kestrel::test::LogCapture log;
    E().RunFrames(1);
    // Job 2 counts because it pushed its number before throwing; job 3 was queued while job 2 ran
    // and shows up only after the second frame.
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    E().RunFrames(1);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.Count(LogLevel::eException), 1);
}

}  // namespace
