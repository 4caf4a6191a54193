/*
 * Checks how log messages reach hooks and a file sink. A message logged on the main thread reaches
 * the hooks inside the call, while one from another thread, or from within a hook, waits for the
 * next frame, which the tests drive with RunFrames. A hook stays registered until RemoveHook gets
 * the id AddHook returned, so each test takes its own off before the locals it captures go away.
 */
#include <gtest/gtest.h>

#include <thread>

#include "EngineTestSupport.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::LogCapture;

namespace {

class LogTest : public kestrel::test::EngineFixture {};

TEST_F(LogTest, MessagesFromOtherThreadsReachEveryHookOnTheMainThreadNextFrame) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> first, second;
    bool bOffMain = false;
    int a = Log::AddHook([&](const std::string& c, const std::string&, LogLevel) {
        bOffMain |= std::this_thread::get_id() != mainThread;
        first.push_back(c);
    });
    int b = Log::AddHook([&](const std::string& c, const std::string&, LogLevel l) {
        if (l == LogLevel::eWarning) second.push_back(c);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) Log::Warning("t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(first.empty());  // not before the main thread's next frame
    Log::Info("on main");         // the main thread's own messages go out at once
    EXPECT_EQ(first, (std::vector<std::string>{"on main"}));
    E().RunFrames(1);
    Log::RemoveHook(a);
    Log::RemoveHook(b);
    EXPECT_FALSE(bOffMain);
    // 4 threads times 50 warnings give 200, plus the one "on main" message; the second hook keeps
    // only warnings and so ends at 200.
    EXPECT_EQ(first.size(), 201u);
    EXPECT_EQ(second.size(), 200u);
    Log::Info("after removal");
    EXPECT_EQ(first.size(), 201u);
}

TEST_F(LogTest, FileSinkWritesOneLinePerMessageLevelFirst) {
    auto path = m_root / "log.txt";
    ASSERT_TRUE(Log::OpenFile(path.string()));
    Log::Info("hello");
    Log::Warning("two\nlines");
    // The length 8 counts the NUL (3 + 1 + 4); without it the view would end after "cut".
    Log::Info(std::string_view("cut\0here", 8));  // a NUL neither ends the line nor glues the next on
    Log::Error("bad");
    Log::Exception("thrown", "Class.Awake (GameManager)");
    Log::CloseFile();
    EXPECT_EQ(kestrel::test::ReadFileBytes(path),
              "INFO hello\nWARNING two\\nlines\nINFO cut\\0here\nERROR bad\nEXCEPTION thrown\\nClass.Awake (GameManager)\n");
    EXPECT_FALSE(Log::OpenFile((m_root / "no/such/dir/log.txt").string()));
}

TEST_F(LogTest, HookThatLogsOrThrowsDoesNotLoopOrUnwind) {
    int calls = 0;
    int id = Log::AddHook([&](const std::string& c, const std::string&, LogLevel) {
        ++calls;
        if (c == "start") Log::Info("from the hook");  // handed over at the next dispatch
        if (c == "throw") throw std::runtime_error("hook failed");
    });
    LogCapture capture;
    Log::Info("start");
    EXPECT_EQ(calls, 1);
    E().RunFrames(1);
    // The handed-over message matches neither branch of the hook, so the count settles at 2.
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(Log::Info("throw"));
    Log::RemoveHook(id);
    // The message is still recorded although a hook threw on it.
    EXPECT_EQ(capture.messages.back().condition, "throw");
}

}  // namespace
