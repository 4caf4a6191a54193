// TimerManager on the virtual clock: passes, entries added, stopped, resumed and removed during
// a run, destroyed targets, and the schedule's mends (no doubled ticking, no interval <= 0).
#include "LuaTestSupport.h"

#include <functional>

#include "scripting/TimerManager.h"

namespace kestrel::test {

namespace {

struct Ticker : engine::Behaviour, ITimerBehaviour {
    int ticks = 0;
    std::function<void()> onTick;
    void TimerUpdate() override {
        ++ticks;
        if (onTick) onTick();
    }
};

class TimerManagerTest : public LuaFixture {
protected:
    void SetUp() override {
        LuaFixture::SetUp();
        m_obj = engine::SceneObject::Create("AppGameManager");
        m_timers = m_obj->AddComponent<TimerManager>();
    }
    std::shared_ptr<TimerInfo> Entry(const char* name, Ticker** out) {
        auto* t = m_obj->AddComponent<Ticker>();
        *out = t;
        return std::make_shared<TimerInfo>(name, t);
    }
    engine::Ref<engine::SceneObject> m_obj;
    TimerManager* m_timers = nullptr;
};

}  // namespace

TEST_F(TimerManagerTest, PassesRunAtOnceThenEveryIntervalAndRestartsDoNotDouble) {
    Ticker* a;
    auto ea = Entry("a", &a);
    m_timers->AddTimerEvent(ea);
    m_timers->AddTimerEvent(ea);  // twice: one copy
    EXPECT_EQ(m_timers->Objects().size(), 1u);
    E().RunFrames(1);  // Start: StartTimer(1), a first pass at once
    EXPECT_EQ(a->ticks, 1);
    Ticker* late;
    auto eLate = Entry("late", &late);
    m_timers->AddTimerEvent(eLate);  // first ticked on the next pass
    E().RunSeconds(0.9);
    EXPECT_EQ(late->ticks, 0);
    E().RunSeconds(0.2);
    EXPECT_EQ(a->ticks, 2);
    EXPECT_EQ(late->ticks, 1);

    const int before = a->ticks;
    m_timers->StartTimer(0.5f);
    m_timers->StartTimer(0.5f);  // again: replaces the schedule
    E().RunSeconds(2.05);
    EXPECT_EQ(a->ticks - before, 2 + 4);  // two immediate passes, then one per 0.5 s
    EXPECT_EQ(ea->tick, a->ticks);

    LogCapture log;
    m_timers->StartTimer(0);
    m_timers->StartTimer(-1);
    EXPECT_TRUE(log.Contains("the interval must be a number of seconds above 0", engine::LogLevel::eError));
    EXPECT_FLOAT_EQ(m_timers->GetInterval(), 0.5f);
    EXPECT_TRUE(m_timers->IsTimerRunning());
    m_timers->StopTimer();
    const int stopped = a->ticks;
    E().RunSeconds(2);
    EXPECT_EQ(a->ticks, stopped);
}

TEST_F(TimerManagerTest, StopResumeRemoveAndChangesDuringARun) {
    m_timers->StopTimer();
    Ticker *a, *b, *c;
    auto ea = Entry("a", &a), eb = Entry("b", &b), ec = Entry("c", &c);
    m_timers->AddTimerEvent(ea);
    m_timers->AddTimerEvent(eb);
    // During its tick, a removes itself, stops b and adds c (ticked in the same pass).
    a->onTick = [&] {
        m_timers->RemoveTimerEvent(ea);
        m_timers->StopTimerEvent(eb);
        m_timers->AddTimerEvent(ec);
    };
    m_timers->Run();
    EXPECT_EQ(a->ticks, 1);
    EXPECT_EQ(b->ticks, 0);
    EXPECT_EQ(c->ticks, 1);
    EXPECT_EQ(m_timers->Objects().size(), 2u);  // a removed at the end of the pass

    m_timers->ResumeTimerEvent(eb);  // a stopped entry stays stopped
    m_timers->Run();
    EXPECT_EQ(b->ticks, 0);
    m_timers->RemoveTimerEvent(ec);
    m_timers->ResumeTimerEvent(ec);  // undoes the pending removal
    m_timers->Run();
    EXPECT_EQ(c->ticks, 3);

    engine::DestroyImmediate(c);  // a destroyed target is skipped and dropped
    m_timers->Run();
    EXPECT_EQ(m_timers->Objects().size(), 1u);
}

TEST_F(TimerManagerTest, ScriptsSeeTheManagerButCannotMakeEntries) {
    lua::PushObject(m_vm->L(), m_timers);
    lua_setglobal(m_vm->L(), "tm");
    Run("tm.Interval = 2 tm:AddTimerEvent(nil) tm:Run()");
    EXPECT_FLOAT_EQ(m_timers->GetInterval(), 2);
    EXPECT_EQ(Eval("TimerInfo"), "nil");
    EXPECT_EQ(Eval("Kestrel.TimerInfo"), "nil");
    EXPECT_NE(ErrorOf("tm:AddTimerEvent({})"), "<no error>");
}

}  // namespace kestrel::test
