// First-run extraction from the package (a zip archive on Android, the Raw folder on iOS) and
// the package worker that wipes and refills an application folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "support/ShellFixture.h"
#include "update/ExtractWorker.h"
#include "update/UpPackWorker.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Wraps the awaited call so that a test can poll for its end. The flag is set after the extraction
// has returned, and it has to outlive the routine.
engine::Routine RunExtract(ExtractWorker* w, bool* done) {
    co_await w->Extract();
    *done = true;
}

// The starting values of -1 cannot be mistaken for a real progress or count, so a result that was
// never filled in stands out.
struct UpPackResult {
    bool done = false;
    float progress = -1;
    int total = -1;
};

// The worker removes itself at the end of its frame: its state is read as StartWork returns.
engine::Routine RunUpPack(UpPackWorker* w, std::string dataPath, std::string baseUrl, UpPackResult* out) {
    // The strings are parameters by value, so the routine's own frame keeps them alive while it is
    // suspended; references to a caller's temporaries would dangle.
    co_await w->StartWork(std::move(dataPath), std::move(baseUrl), nullptr);
    out->progress = w->curProgress;
    out->total = w->totalLen;
    // Set last, so that a test that sees it also finds the other two fields filled in.
    out->done = true;
}

struct Profile {
    engine::Platform platform;
    const char* folder;  // packaged files below the package root
    bool bZip;
};

class ExtractWorkerTest : public test::ShellFixture, public ::testing::WithParamInterface<Profile> {
protected:
    // The package with these packaged files (inner path -> bytes), as the profile ships it.
    void UsePackage(const std::map<std::string, std::string>& files) {
        const Profile p = GetParam();
        const fs::path src = m_root / "pkgsrc";
        // A test may call this twice; without the wipe, files of the first package would still be
        // in the second.
        fs::remove_all(src);
        test::WriteFileBytes(src / "Resources/config.json", "{}");
        test::PinLoopbackProbe(src);
        for (const auto& [inner, bytes] : files) test::WriteFileBytes(src / p.folder / inner, bytes);
        if (p.bZip) {
            const fs::path apk = m_root / "pkg.apk";
            // zip adds to an archive that already exists, so an old one would keep its entries.
            fs::remove(apk);
            // Changing into the folder first makes the names in the archive relative, starting
            // with Resources or the profile's folder.
            const std::string cmd = "cd '" + src.string() + "' && zip -qr '" + apk.string() + "' Resources " + p.folder;
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            m_package = apk;
        } else {
            m_package = src;
        }
        // Comes last, so that the shell starts on the package just set. The data folder keeps its
        // files, which is how a second call can stand for the next start of an installed app.
        RestartShell(p.platform);
    }
    // Runs one extraction to its end; the worker stays for inspection.
    ExtractWorker* Extract() {
        auto go = engine::SceneObject::Create("AppGameManager");
        auto* w = go->AddComponent<ExtractWorker>();
        bool done = false;
        w->StartRoutine(RunExtract(w, &done));
        // The limit makes an extraction that never ends fail the test instead of hanging it.
        EXPECT_TRUE(E().RunUntil([&] { return done; }, 100));
        return w;
    }
    fs::path Data(const std::string& rel) const { return m_data / rel; }
};

// Seven lines, one for each way a line can go: plain, with backslashes, blank, leaving the folder,
// absolute, listed but not packaged, and already installed.
const std::string kList = "hall/a.txt\nhall\\sub\\b.txt\n\n../escape.txt\n/abs.txt\nhall/missing.txt\nhall/kept.txt\n";

TEST_P(ExtractWorkerTest, CopiesOnlyMissingFilesAndCompletesARunCutShort) {
    // The backslashes are part of the packaged name: on a POSIX file system this is one file
    // directly in the package folder, not a file in hall/sub.
    UsePackage({{"files.txt", kList}, {"hall/a.txt", "A"}, {"hall\\sub\\b.txt", "B"}, {"hall/kept.txt", "packaged"}});
    test::WriteFileBytes(Data("hall/kept.txt"), "installed");  // existing files are never overwritten
    // Both recorders have to exist before the extraction starts, or its first event and log lines
    // would be missed.
    test::EventRecorder progress(16);
    test::LogRecorder log;
    ExtractWorker* w = Extract();

    EXPECT_EQ(test::ReadFileBytes(Data("hall/a.txt")), "A");
    EXPECT_EQ(test::ReadFileBytes(Data("hall/sub/b.txt")), "B");  // read with the backslashes, written with slashes
    EXPECT_EQ(test::ReadFileBytes(Data("hall/kept.txt")), "installed");
    EXPECT_EQ(test::ReadFileBytes(Data("files.txt")), kList);
    EXPECT_FALSE(fs::exists(Data("hall/missing.txt")));  // unreadable: nothing written, not even an empty file
    EXPECT_FALSE(fs::exists(Data("hall/missing.txt.part")));
    EXPECT_FALSE(fs::exists(m_root / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    EXPECT_TRUE(log.Contains("Extract: skipped package list line whose path leaves its folder"));
    EXPECT_TRUE(log.Contains("Extract: skipped package list line whose path is absolute"));
    EXPECT_FALSE(w->IsComplete());
    // Only hall/missing.txt counts as failed. The blank line and the two refused ones do not,
    // otherwise a list containing them could never be completed, as the second run below is.
    EXPECT_EQ(w->FailedCount(), 1);

    // n lines: n + 1 events, the last (n - 1) / n.
    ASSERT_EQ(progress.calls.size(), 8u);
    EXPECT_EQ(progress.calls[0], (EventArgs{1, 0.01}));
    // With 7 lines, calls 1 to 7 report 0/7 to 6/7. Each line takes a step, including blank,
    // refused and failed ones, and 1.0 is not sent.
    for (size_t i = 1; i < progress.calls.size(); ++i)
        EXPECT_EQ(progress.calls[i], (EventArgs{1, float(i - 1) / 7.0f})) << i;

    // The next start, with the file now readable, copies only what is still missing.
    test::WriteFileBytes(Data("hall/a.txt"), "changed locally");
    UsePackage({{"files.txt", kList}, {"hall/a.txt", "A"}, {"hall\\sub\\b.txt", "B"}, {"hall/missing.txt", "M"},
                {"hall/kept.txt", "packaged"}});
    w = Extract();
    EXPECT_TRUE(w->IsComplete());
    EXPECT_EQ(test::ReadFileBytes(Data("hall/missing.txt")), "M");
    EXPECT_EQ(test::ReadFileBytes(Data("hall/a.txt")), "changed locally");
}

TEST_P(ExtractWorkerTest, APackageWithoutAListHasNothingToExtract) {
    UsePackage({{"hall/a.txt", "A"}});
    test::EventRecorder progress(16);
    ExtractWorker* w = Extract();
    // No list counts as complete, not as a failure, and only the starting event is sent.
    EXPECT_TRUE(w->IsComplete());
    EXPECT_FALSE(fs::exists(Data("hall/a.txt")));
    EXPECT_EQ(progress.calls, (std::vector<EventArgs>{{1, 0.01}}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ExtractWorkerTest,
                         ::testing::Values(Profile{engine::Platform::eAndroid, "assets", true},
                                           Profile{engine::Platform::eIOS, "Raw", false}),
                         [](const auto& info) { return info.param.bZip ? "AndroidZip" : "IosFolder"; });

class ExtractOffMobileTest : public test::ShellFixture {};

TEST_F(ExtractOffMobileTest, DesktopAndEditorOnlyReportTheStart) {
    // The package does hold a list and a file here, so it is the platform alone that keeps them
    // from being copied.
    for (auto platform : {engine::Platform::eDesktop, engine::Platform::eEditor}) {
        WritePackageFile("StreamingAssets/files.txt", "hall/a.txt\n");
        WritePackageFile("StreamingAssets/hall/a.txt", "A");
        RestartShell(platform);
        test::EventRecorder progress(16);
        auto* w = engine::SceneObject::Create("x")->AddComponent<ExtractWorker>();
        bool done = false;
        w->StartRoutine(RunExtract(w, &done));
        ASSERT_TRUE(E().RunUntil([&] { return done; }, 10));
        EXPECT_TRUE(w->IsComplete());
        EXPECT_EQ(progress.calls, (std::vector<EventArgs>{{1, 0.01}}));
        EXPECT_FALSE(fs::exists(m_data / "hall/a.txt"));
    }
}

class UpPackWorkerTest : public test::ShellFixture {};

TEST_F(UpPackWorkerTest, WipesTheAppFolderAndCopiesTheListedFiles) {
    RestartShell(engine::Platform::eIOS);
    const fs::path source = m_root / "source";
    // A line may have more fields after the name or be the name alone; a.txt and sub/b.txt are
    // both copied. The third climbs out of the application folder and must be skipped.
    test::WriteFileBytes(source / "files.txt", "a.txt|0123|1\nsub/b.txt\n../../outside.txt|x|1\n");
    test::WriteFileBytes(source / "a.txt", "A");
    test::WriteFileBytes(source / "sub/b.txt", "B");
    const std::string appDir = AppFacade::GetDataPathByGameName("fish");
    test::WriteFileBytes(appDir + "stale.txt", "old");
    // Lies in the data root but outside the application folder, to show that the wipe stops at its
    // target.
    test::WriteFileBytes(m_data / "hall/keep.txt", "hall");

    auto* w = engine::SceneObject::Create("AppGameManager")->AddComponent<UpPackWorker>();
    // The reference becomes empty once the worker has removed itself, while the plain pointer
    // would dangle. The loop below waits for both the result and the removal.
    engine::Ref<UpPackWorker> ref(w);
    UpPackResult result;
    w->StartRoutine(RunUpPack(w, appDir, source.string() + "/", &result));
    ASSERT_TRUE(E().RunUntil([&] { return result.done && !ref; }, 100));
    EXPECT_FALSE(fs::exists(appDir + "stale.txt"));
    EXPECT_EQ(test::ReadFileBytes(appDir + "a.txt"), "A");
    EXPECT_EQ(test::ReadFileBytes(appDir + "sub/b.txt"), "B");
    EXPECT_FALSE(fs::exists(m_root / "outside.txt"));
    EXPECT_EQ(test::ReadFileBytes(m_data / "hall/keep.txt"), "hall");
    EXPECT_FLOAT_EQ(result.progress, 1.0f);
    // The skipped third line is counted too, and progress still reaches 1.
    EXPECT_EQ(result.total, 3);
}

TEST_F(UpPackWorkerTest, RefusesToWipeAnythingButAFolderInsideTheDataRoot) {
    RestartShell(engine::Platform::eIOS);
    const std::string root = AppFacade::GetDataRootPath();
    EXPECT_TRUE(UpPackWorker::IsInsideDataRoot(root + "fish/"));
    EXPECT_TRUE(UpPackWorker::IsInsideDataRoot(root + "a/b"));
    // Most of these begin with the root's own text, so comparing prefixes is not enough: root +
    // "fish/.." has to be resolved to see that it is the root itself. The root is refused because
    // wiping it would take every application with it.
    for (const std::string& bad : {root, root + ".", root + "fish/..", root + "../x", std::string("/"), std::string("rel/"),
                                   std::string()})
        EXPECT_FALSE(UpPackWorker::IsInsideDataRoot(bad)) << bad;

    test::WriteFileBytes(m_root / "precious.txt", "keep");
    test::LogRecorder log;
    auto* w = engine::SceneObject::Create("AppGameManager")->AddComponent<UpPackWorker>();
    UpPackResult result;
    w->StartRoutine(RunUpPack(w, root + "../", m_root.string() + "/", &result));
    // The routine must come to its end after a refusal as well, or whoever awaits it would wait
    // forever.
    ASSERT_TRUE(E().RunUntil([&] { return result.done; }, 20));
    EXPECT_TRUE(log.Contains("UpPackWorker: refused to wipe"));
    EXPECT_EQ(test::ReadFileBytes(m_root / "precious.txt"), "keep");
    EXPECT_TRUE(fs::exists(m_data));
}

}  // namespace
}  // namespace kestrel
