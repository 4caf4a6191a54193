/*
 * Checks a key-value store kept in a directory: typed values with fallbacks, writes that outlast a
 * killed process, and recovery from an unreadable file. Each test works in its own temporary
 * directory and opens a new Prefs on it to see what was really stored.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "engine/Prefs.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

TEST(PrefsTest, ValuesByKeyWithFallbacks) {
    kestrel::test::TempDir dir;
    Prefs prefs(dir.path.string());
    EXPECT_EQ(prefs.GetString("Plat_Lang", "zh"), "zh");
    prefs.SetString("Plat_Lang", "en");
    prefs.SetString("Plat_Lang", "fr");
    prefs.SetString("empty", "");
    prefs.SetInt("n", -42);
    prefs.SetFloat("f", 0.1f);
    // A fixed six-decimal text form would turn 1e-7 into 0.000000, so this value shows that small
    // floats keep their precision.
    prefs.SetFloat("tiny", 1e-7f);
    prefs.SetString("text", "中文 \"quoted\"");
    EXPECT_EQ(prefs.GetString("Plat_Lang"), "fr");
    EXPECT_TRUE(prefs.HasKey("empty"));
    EXPECT_EQ(prefs.GetInt("n"), -42);
    EXPECT_EQ(prefs.GetInt("text", 7), 7);  // not a number: the fallback
    EXPECT_EQ(prefs.GetFloat("f"), 0.1f);
    EXPECT_EQ(prefs.GetFloat("tiny"), 1e-7f);
    EXPECT_EQ(prefs.GetString("text"), "中文 \"quoted\"");
    prefs.DeleteKey("n");
    EXPECT_FALSE(prefs.HasKey("n"));
    prefs.DeleteAll();
    EXPECT_FALSE(prefs.HasKey("Plat_Lang"));
}

TEST(PrefsTest, CompletedWriteSurvivesAKillOfTheWriter) {
    kestrel::test::TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so parent and child never share one open store.
        Prefs prefs(dir.path.string());
        prefs.SetString("_app_has_extracted_res", "1");
        prefs.SetString("Plat_Lang", "en");
        char done = 'x';
        (void)!write(ready[1], &done, 1);
        for (;;) pause();  // killed here, with the store still open
    }
    char got = 0;
    // Blocks until the child's byte arrives. The child sends it after both writes have returned,
    // so the kill cannot come before them.
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    Prefs prefs(dir.path.string());
    EXPECT_EQ(prefs.GetString("_app_has_extracted_res"), "1");
    EXPECT_EQ(prefs.GetString("Plat_Lang"), "en");
    close(ready[0]);
    close(ready[1]);
}

TEST(PrefsTest, UnreadableStoreIsKeptAsideAndANewOneStarts) {
    kestrel::test::TempDir dir;
    kestrel::test::WriteFileBytes(dir.path / "prefs.sqlite", std::string(4096, 'z'));
    kestrel::test::LogCapture log;
    {
        Prefs prefs(dir.path.string());
        prefs.SetString("k", "v");
    }
    EXPECT_EQ(log.Count(LogLevel::eError), 1);
    EXPECT_EQ(kestrel::test::ReadFileBytes(dir.path / "prefs.sqlite.broken"), std::string(4096, 'z'));
    // The block above closed the first store, so this value is read back from the new file.
    EXPECT_EQ(Prefs(dir.path.string()).GetString("k"), "v");
}

}  // namespace
