/*
 * Runs the logging helpers inside a test engine and tells two outputs apart: lines printed to the
 * engine log, which a hook copies into m_log, and lines pushed to TestLog's on-screen list. The
 * switches, the list and the last frame rate are static, so they outlive a test and are set again
 * before they matter. The later tests cover the diagnostics object that Enable builds, the frame
 * counter's label and the agent that logs directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Gui.h"
#include "engine/Log.h"
#include "ui/DebugFPS.h"
#include "ui/LogManager.h"
#include "ui/NativeLogAgent.h"
#include "ui/TestLog.h"
#include "support/EngineFixture.h"
#include "support/TextShape.h"

using namespace kestrel;
using engine::LogLevel;

namespace {

// One line as the hook received it; the hook's second string is dropped.
struct Logged {
    std::string text;
    LogLevel level;
};

class LogManagerTest : public test::EngineFixture {
protected:
    // The hook is added before the TestLog, so whatever is logged while the host is built lands in
    // m_log. Clearing at the end lets each test start from an empty record.
    void SetUp() override {
        EngineFixture::SetUp();
        LogManager::bEnable = true;
        LogManager::bGuiLog = true;
        m_hook = engine::Log::AddHook([this](const std::string& c, const std::string&, LogLevel l) { m_log.push_back({c, l}); });
        // A TestLog clears the shared list when created.
        m_host = engine::SceneObject::Create("host");
        m_host->AddComponent<TestLog>();
        m_log.clear();
    }
    // The hook's lambda holds this, so it is removed first, before the base teardown can log into
    // a fixture that is going away.
    void TearDown() override {
        engine::Log::RemoveHook(m_hook);
        LogManager::bEnable = LogManager::bGuiLog = true;
        EngineFixture::TearDown();
    }
    int m_hook = 0;
    std::vector<Logged> m_log;
    // Kept so that a test can destroy the TestLog at a moment it chooses.
    engine::Ref<engine::SceneObject> m_host;
};

}  // namespace

TEST_F(LogManagerTest, LogFollowsTheSwitchesAndTheLevelOfItsType) {
    // level is compared only when bPrinted is true; in the other rows it is a filler.
    struct Case {
        bool bEnable, bGuiLog;
        int type;
        bool bPrinted;
        LogLevel level;
        bool bPushed;
    };
    // Types 2 and 3 raise the level, 4 is pushed but not printed, and unknown types such as 0 and
    // 77 print as information. bGuiLog off stops only the push, while bEnable off stops both.
    const Case cases[] = {
        {true, true, 1, true, LogLevel::eInfo, true},      {true, true, 2, true, LogLevel::eWarning, true},
        {true, true, 3, true, LogLevel::eError, true},     {true, true, 4, false, LogLevel::eInfo, true},
        {true, true, 5, true, LogLevel::eInfo, true},      {true, true, 0, true, LogLevel::eInfo, true},
        {true, true, 77, true, LogLevel::eInfo, true},     {true, false, 1, true, LogLevel::eInfo, false},
        {false, true, 1, false, LogLevel::eInfo, false},   {false, true, 3, false, LogLevel::eInfo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("enable " + std::to_string(c.bEnable) + " gui " + std::to_string(c.bGuiLog) + " type " +
                     std::to_string(c.type));
        m_log.clear();
        // Seven of the rows push, which stays under the list's limit of twenty, so a push still
        // shows as growth by one.
        const size_t before = TestLog::Logs().size();
        LogManager::bEnable = c.bEnable;
        LogManager::bGuiLog = c.bGuiLog;
        LogManager::Log("hello", c.type);
        ASSERT_EQ(m_log.size(), c.bPrinted ? 1u : 0u);
        if (c.bPrinted) {
            EXPECT_EQ(m_log[0].level, c.level);
            // "yyyy-MM-dd hh:mm:ss:" with a 12-hour clock, then the text.
            const std::string& t = m_log[0].text;
            ASSERT_TRUE(kestrel::test::HasShape(t, "####-##-## ##:##:##:hello")) << t;
            // In the stamp the hour starts at index 11, the minutes at 14 and the seconds at 17.
            const int hour = std::stoi(t.substr(11, 2));
            EXPECT_TRUE(hour >= 1 && hour <= 12) << t;
            EXPECT_LE(std::stoi(t.substr(14, 2)), 59) << t;
            EXPECT_LE(std::stoi(t.substr(17, 2)), 59) << t;
        }
        EXPECT_EQ(TestLog::Logs().size(), before + (c.bPushed ? 1 : 0));
        if (c.bPushed) {
            EXPECT_EQ(TestLog::Logs().back().text, "hello");  // the text, without the stamp
        }
    }
    m_log.clear();
    // The last row left the switch off, and an empty log would then prove nothing about the null
    // text.
    LogManager::bEnable = true;
    LogManager::Log(static_cast<const char*>(nullptr), 1);
    EXPECT_TRUE(m_log.empty());
}

// MustLog ignores bEnable but still honours type 4, so three calls leave two lines. bGuiLog stays
// true here, so that switch is not what keeps the list unchanged.
TEST_F(LogManagerTest, MustLogPrintsWhenDisabledAndNeverPushes) {
    LogManager::bEnable = false;
    const size_t before = TestLog::Logs().size();
    LogManager::MustLog("connected", 1);
    LogManager::MustLog("socket failed", 3);
    LogManager::MustLog("hidden", 4);
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[1].level, LogLevel::eError);
    EXPECT_NE(m_log[1].text.find(":socket failed"), std::string::npos);
    EXPECT_EQ(TestLog::Logs().size(), before);
}

TEST_F(LogManagerTest, TheListKeepsTheLatestTwentyAndCapturesExceptionsOnly) {
    for (int i = 1; i <= 21; ++i) TestLog::PushLog("line " + std::to_string(i), 0);
    ASSERT_EQ(TestLog::Logs().size(), 20u);
    EXPECT_EQ(TestLog::Logs().front().text, "line 2");
    EXPECT_EQ(TestLog::Logs().back().text, "line 21");

    engine::Log::Error("an error is not captured");
    engine::Log::Exception("NullReference", "at Foo()");
    ASSERT_EQ(TestLog::Logs().size(), 20u);
    EXPECT_EQ(TestLog::Logs().back().type, 1);
    EXPECT_EQ(TestLog::Logs().back().text, "NullReference");
    EXPECT_EQ(TestLog::Logs()[18].text, "line 21");

    // Drawn newest first: exception at y 20, then ordinary lines 80 and 40 apart.
    E().RunFrames(1);
    const auto& calls = E().GetGui().GetDrawCalls();
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls[0].text, "NullReference");
    EXPECT_EQ(calls[0].rect, (engine::Rect{150, 20, 900, 55}));
    EXPECT_EQ(calls[0].style.textColor, (engine::Color{1, 0, 0, 1}));
    EXPECT_EQ(calls[0].style.fontSize, 25);
    EXPECT_EQ(calls[1].rect.y, 100);
    EXPECT_EQ(calls[2].rect.y, 140);
    EXPECT_EQ(calls[1].style.fontSize, 20);

    // Destroyed, it says so and stops capturing.
    engine::DestroyImmediate(m_host.Get());
    EXPECT_EQ(m_log.back().text, "--------TestLog------OnDestroy");
    engine::Log::Exception("after");
    // The list is static, so it can still be read after its component is gone.
    EXPECT_EQ(TestLog::Logs().back().text, "NullReference");
}

// The second call flips all four arguments. The first pair drives bEnable and the frame counter,
// the second pair the TestLog and Lua printing. Object and components must be reused, not added
// again.
TEST_F(LogManagerTest, EnableMakesOneDiagnosticsObjectAndSwitchesItsComponents) {
    LogManager::Enable(true, true, false, false);
    auto first = LogManager::testObj;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetName(), "Test");
    EXPECT_FALSE(first->GetComponent<TestLog>()->IsEnabled());
    EXPECT_TRUE(first->GetComponent<DebugFPS>()->IsEnabled());
    EXPECT_FALSE(LogManager::bGuiLog);
    EXPECT_FALSE(LogManager::IsLuaPrintEnabled());

    LogManager::Enable(false, false, true, true);
    EXPECT_EQ(LogManager::testObj, first);
    EXPECT_EQ(first->GetComponents<TestLog>().size(), 1u);
    EXPECT_TRUE(first->GetComponent<TestLog>()->IsEnabled());
    EXPECT_FALSE(first->GetComponent<DebugFPS>()->IsEnabled());
    EXPECT_FALSE(LogManager::bEnable);
    EXPECT_TRUE(LogManager::IsLuaPrintEnabled());
}

TEST_F(LogManagerTest, FrameCounterShowsZeroUntilTheFirstFullSecond) {
    // Static, so a rate measured earlier would otherwise show up in place of the zero.
    DebugFPS::mLastFps = 0;
    auto o = engine::SceneObject::Create("fps");
    auto* fps = o->AddComponent<DebugFPS>();
    E().RunFrames(20);  // 30 fps: two thirds of a second
    const auto& calls = E().GetGui().GetDrawCalls();
    // Other components may draw in the same frame, so the label is found by its prefix and not by
    // its index.
    auto label = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.text.rfind("fps: ", 0) == 0; });
    ASSERT_NE(label, calls.end());
    EXPECT_EQ(label->text, "fps: 0");
    EXPECT_EQ(label->rect, (engine::Rect{50, 32, 64, 24}));
    EXPECT_EQ(label->style.fontSize, 28);
    E().RunFrames(20);
    // Forty frames at 30 fps last 1.33 seconds, so one full second has been measured. The count
    // restarted there, which leaves about ten frames in mFrameCount.
    EXPECT_GE(DebugFPS::mLastFps, 29);
    EXPECT_LE(DebugFPS::mLastFps, 31);
    EXPECT_LT(fps->mFrameCount, 30);
    // 123456789 / 10000 is 12345.6789; the fraction is cut off, not rounded.
    EXPECT_EQ(DebugFPS::TickToMilliSec(123456789), 12345);
}

TEST_F(LogManagerTest, NativeLogAgentWritesInformationLines) {
    auto o = engine::SceneObject::Create("agent");
    o->AddComponent<NativeLogAgent>()->AndLog("from java");
    ASSERT_FALSE(m_log.empty());
    // The text arrives bare, without the stamp that LogManager::Log puts in front.
    EXPECT_EQ(m_log.back().text, "from java");
    EXPECT_EQ(m_log.back().level, LogLevel::eInfo);
}
