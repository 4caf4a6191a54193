// The prelude: script waits on the engine's routines, frame event tables and their driver,
// and print into the engine log.
#include "LuaTestSupport.h"

#include "engine/Time.h"
#include "ui/LogManager.h"
#include "lua/LuaLooper.h"

namespace kestrel::test {

using LuaPrelude = LuaFixture;

// Both routines run up to their first wait inside coroutine.start, so "start" is noted at frame 0
// before the engine has advanced. Each later note carries the frame in which its wait resumed.
TEST_F(LuaPrelude, WaitsResumeOnTheEngineClockAndStopCoroutineCancels) {
    Run(R"LUA(
        STEPS = {}
        local function note(s) STEPS[#STEPS + 1] = s .. "@" .. Time.frameCount end
        A = coroutine.start(function(tag)
            note(tag)
            WaitForSeconds(0.1); note("sec")
            Yield(); note("frame")
            WaitForEndOfFrame(); note("eof")
            WaitForFixedUpdate(); note("fixed")
        end, "start")
        B = coroutine.start(function() WaitForSeconds(0.05); note("never") end)
        StopCoroutine(B)
    )LUA");
    // A and B are both waiting by now. The count of 1, read before any frame has run, shows that
    // StopCoroutine withdraws B's wait at once and not when its 0.05 s are over.
    EXPECT_EQ(m_vm->PendingWaits(), 1u);
    E().RunFrames(10);  // 30 fps: 0.1 s elapse by frame 3
    // At 30 fps three frames make 0.1 s, so "sec" lands in frame 3. Yield costs one frame (4), the
    // end of that same frame follows without a new one (4), and the next fixed update belongs to
    // frame 5.
    EXPECT_EQ(Eval("table.concat(STEPS, ',')"), "start@0,sec@3,frame@4,eof@4,fixed@5");
    EXPECT_EQ(Eval("coroutine.status(A)"), "dead");
    EXPECT_EQ(m_vm->PendingWaits(), 0u);
}

TEST_F(LuaPrelude, ErrorsInsideCoroutinesAndWaitsOutsideOneAreReported) {
    LogCapture log;
    Run("coroutine.start(function() Yield(); error('boom in routine') end)");
    // The error is raised after the Yield, when the engine resumes the routine and no caller of
    // the test is on the stack, so the log is the place to look for it.
    E().RunFrames(2);
    EXPECT_TRUE(log.Contains("boom in routine", engine::LogLevel::eError));
    // The main chunk cannot be suspended, so here the wait raises an error to its caller.
    EXPECT_NE(ErrorOf("WaitForSeconds(1)").find("a script wait must be called inside a coroutine"), std::string::npos);
}

// A VM closed while a script waits: the wait's routine ends with it (nothing resumes into the
// closed VM, nothing is logged), and the same runner serves the next VM's waits.
TEST_F(LuaPrelude, WaitsEndWithTheVm) {
    LogCapture log;
    Run("coroutine.start(function() WaitForSeconds(0.05); DONE = true end)");
    ASSERT_EQ(m_vm->PendingWaits(), 1u);
    m_vm->Dispose();
    E().RunFrames(5);  // past the wait's end
    // Messages below eError are let through; the test fails on errors and anything ranked above
    // them.
    for (const auto& [level, text] : log.lines) EXPECT_LT(level, engine::LogLevel::eError) << text;
    NewVm();
    // The new VM starts with its own globals, so a value here would mean that the old routine had
    // run on in it.
    EXPECT_EQ(Eval("DONE"), "nil");
    Run("coroutine.start(function() WaitForSeconds(0.05); DONE = true end)");
    E().RunFrames(5);
    EXPECT_EQ(Eval("DONE"), "true");
    EXPECT_EQ(m_vm->PendingWaits(), 0u);
}

TEST_F(LuaPrelude, FrameEventsAddRemoveWithSelfAndTheDriverRaisesThem) {
    LogCapture log;
    Run(R"LUA(
        LOG = {}
        local obj = { name = "obj" }
        function obj:Tick(dt, unscaled) LOG[#LOG + 1] = self.name .. string.format(":%.3f", dt) end
        local function late() LOG[#LOG + 1] = "late" end
        local function fixed(dt) LOG[#LOG + 1] = string.format("fixed:%.2f", dt) end
        local function once()
            LOG[#LOG + 1] = "once"
            UpdateBeat:Remove(ONCE)                          -- removing itself while raised
            UpdateBeat:Add(function() LOG[#LOG + 1] = "added" end)  -- runs from the next raise on
        end
        ONCE = once
        UpdateBeat:Add(obj.Tick, obj)
        UpdateBeat:Add(obj.Tick, obj)                        -- no duplicate
        UpdateBeat:Add(once)
        UpdateBeat:Add(function() error("bad handler") end)
        LateUpdateBeat:Add(late)
        FixedUpdateBeat:Add(fixed)
        REMOVE_TICK = function() UpdateBeat:Remove(obj.Tick, obj) end
    )LUA");
    auto* looper = m_host->AddComponent<lua::LuaLooper>();
    looper->Bind(m_vm.get());
    E().Tick(0.02);
    // One tick raises the fixed event first, then update, then late update. Tick appears once
    // although it was added twice, "added" is missing because it joined during the raise, and the
    // failing handler does not keep "late" from running.
    EXPECT_EQ(Eval("table.concat(LOG, ',')"), "fixed:0.02,obj:0.020,once,late");
    EXPECT_TRUE(log.Contains("UpdateBeat: ", engine::LogLevel::eError));
    EXPECT_TRUE(log.Contains("bad handler", engine::LogLevel::eError));
    Run("LOG = {}; REMOVE_TICK()");
    E().Tick(0.02);
    EXPECT_EQ(Eval("table.concat(LOG, ',')"), "fixed:0.02,added,late");
    // The two left are the failing handler, which stays registered after its error, and the
    // function that "once" added.
    EXPECT_EQ(Eval("UpdateBeat:Count()"), "2");
}

TEST_F(LuaPrelude, DriverReportsMissingTables) {
    LogCapture log;
    Run("LateUpdateBeat = nil");
    auto* looper = m_host->AddComponent<lua::LuaLooper>();
    looper->Bind(m_vm.get());
    E().RunFrames(2);
    EXPECT_TRUE(log.Contains("Lua table LateUpdateBeat not exists", engine::LogLevel::eError));
}

TEST_F(LuaPrelude, PrintReachesTheLogWhileSwitchedOn) {
    LogCapture log;
    Run("print('hello', 1, nil, true)");
    LogManager::Enable(true, false, false, false);  // scripts' printing off
    Run("print('hidden')");
    LogManager::Enable(true, false, true, true);
    // Arguments are joined by tabs, and nil and booleans are written as text.
    EXPECT_TRUE(log.Contains("hello\t1\tnil\ttrue", engine::LogLevel::eInfo));
    EXPECT_FALSE(log.Contains("hidden", engine::LogLevel::eInfo));
}

}  // namespace kestrel::test
