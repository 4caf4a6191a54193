/*
 * Pins down when coroutine routines resume, in what order, and what ends them. The tests start
 * routines on a Behaviour and step the clock with RunFrames, RunSeconds or Tick, so results are
 * exact frame numbers and not measured times. StartRoutine runs the body at once up to its first
 * wait; the scheduler goes on with it in later frames, and RunningCount shows whether anything is
 * left behind. A coroutine refers to its lambda's closure without copying it, so lambdas with
 * captures are kept alive for as long as their routines run.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "EngineTestSupport.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::LogCapture;

namespace {

class RoutineTest : public kestrel::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        object = SceneObject::Create("Owner");
        owner = object->AddComponent<Behaviour>();
    }
    uint64_t Frame() { return E().GetClock().GetFrameCount(); }
    // A routine that waits once and records the frame in which it resumed.
    template <class Wait>
    Routine WaitOnce(Wait wait, uint64_t* resumedAt) {
        co_await std::move(wait);
        *resumedAt = Frame();
    }
    // The Behaviour belongs to this object: once the object is destroyed the Ref reads as empty,
    // but the plain pointer owner dangles.
    Ref<SceneObject> object;
    Behaviour* owner = nullptr;
};

constexpr uint64_t kNever = ~0ull;

TEST_F(RoutineTest, EachWaitResumesInTheExpectedFrame) {
    // 30 fps, fixed step 0.05 s (so frames 1 and 2 have none, frame 3 the first).
    E().GetClock().SetFixedDeltaTime(0.05);
    auto op = std::make_shared<ManualOperation>();
    bool flag = false;
    uint64_t at[9];
    std::fill(std::begin(at), std::end(at), kNever);
    owner->StartRoutine(WaitOnce(WaitForSeconds(1), &at[0]));
    owner->StartRoutine(WaitOnce(WaitForSecondsRealtime(0.5), &at[1]));
    owner->StartRoutine(WaitOnce(NextFrame(), &at[2]));
    owner->StartRoutine(WaitOnce(WaitForEndOfFrame(), &at[3]));
    owner->StartRoutine(WaitOnce(WaitForFixedUpdate(), &at[4]));
    owner->StartRoutine(WaitOnce(WaitUntil([&] { return flag; }), &at[5]));
    owner->StartRoutine(WaitOnce(WaitWhile([&] { return !flag; }), &at[6]));
    owner->StartRoutine(WaitOnce(WaitFor(op), &at[7]));
    owner->StartRoutine(WaitOnce(WaitForSeconds(0), &at[8]));
    // The flag and the operation stay unset through frames 1 to 4 and change between two frames,
    // so the three waits on them end in frame 5. The wait of zero seconds is long over by then: it
    // ends in frame 1, not inside StartRoutine.
    E().RunFrames(4);
    flag = true;
    op->Complete();
    E().RunFrames(36);
    EXPECT_EQ(at[0], 30u);  // 1 s of game time at 30 fps
    EXPECT_EQ(at[1], 15u);
    EXPECT_EQ(at[2], 1u);
    EXPECT_EQ(at[3], 1u);
    EXPECT_EQ(at[4], 2u);  // 2/30 s >= 0.05 s: the first fixed step is in frame 2
    EXPECT_EQ(at[5], 5u);
    EXPECT_EQ(at[6], 5u);
    EXPECT_EQ(at[7], 5u);
    EXPECT_EQ(at[8], 1u);
}

TEST_F(RoutineTest, GameSecondsFollowTheTimeScaleRealSecondsDoNot) {
    Time::SetTimeScale(0);
    uint64_t game = kNever, real = kNever;
    owner->StartRoutine(WaitOnce(WaitForSeconds(0.1), &game));
    owner->StartRoutine(WaitOnce(WaitForSecondsRealtime(0.1), &real));
    E().RunFrames(10);
    EXPECT_EQ(game, kNever);
    EXPECT_EQ(real, 3u);
    // At scale 2 each frame adds 2/30 s of game time: 0.067 s after frame 11 and 0.133 s after
    // frame 12, the first to reach 0.1 s.
    Time::SetTimeScale(2);
    E().RunFrames(2);
    EXPECT_EQ(game, 12u);
}

TEST_F(RoutineTest, AWaitBegunInAFrameNeverEndsInThatFramesPhase) {
    std::vector<uint64_t> seen;
    struct Starter : Behaviour {
        std::function<void()> fn;
        void Update() override {
            // exchange empties fn before the call, so one Update starts the routine and the
            // following ones do not.
            if (fn) std::exchange(fn, nullptr)();
        }
    };
    auto* s = object->AddComponent<Starter>();
    E().RunFrames(2);
    s->fn = [&] {
        // This closure is a temporary that dies with the statement, so it captures nothing; seen
        // is passed as a parameter, and the coroutine frame keeps that reference.
        s->StartRoutine([](std::vector<uint64_t>& seen) -> Routine {
            seen.push_back(Time::GetFrameCount());
            co_await WaitForSeconds(0);
            seen.push_back(Time::GetFrameCount());
            co_await NextFrame();
            seen.push_back(Time::GetFrameCount());
        }(seen));
    };
    // Frame 3 starts the routine inside Update and records 3. The zero wait ends in frame 4, and
    // the wait begun there ends in frame 5; a wait ending in the frame it began in would repeat a
    // number.
    E().RunFrames(3);
    EXPECT_EQ(seen, (std::vector<uint64_t>{3, 4, 5}));
}

TEST_F(RoutineTest, RoutinesDueTogetherResumeInStartOrder) {
    std::string order;
    auto r = [&](char c, double s) -> Routine {
        co_await WaitForSeconds(s);
        order += c;
    };
    owner->StartRoutine(r('a', 0.5));
    owner->StartRoutine(r('b', 0.1));  // due earlier, started later
    owner->StartRoutine(r('c', 0.3));
    E().RunSeconds(1);
    EXPECT_EQ(order, "bca");
    order.clear();
    owner->StartRoutine(r('x', 0.2));
    owner->StartRoutine(r('y', 0.1));
    // After this frame 0.033 s have passed and neither is due; the one-second tick then passes 0.1
    // and 0.2 together. y was due earlier, but within one frame the start order decides.
    E().RunFrames(1);
    E().Tick(1.0);  // both due in the same frame
    EXPECT_EQ(order, "xy");
}

TEST_F(RoutineTest, ChildRoutineIsAwaitedAndItsExceptionReachesTheParent) {
    std::vector<std::string> steps;
    auto child = [&](bool bThrow) -> Routine {
        steps.push_back("child");
        co_await NextFrame();
        if (bThrow) throw std::runtime_error("child failed");
        steps.push_back("child done");
    };
    auto parent = [&]() -> Routine {
        co_await child(false);
        steps.push_back("after child " + std::to_string(Time::GetFrameCount()));
        try {
            co_await child(true);
        } catch (const std::exception& e) {
            steps.push_back(std::string("caught ") + e.what());
        }
        // This child never suspends, so no frame passes. Its temporary closure lives to the end of
        // the co_await expression, which covers the child's whole run.
        co_await [&]() -> Routine { steps.push_back("sync child"); co_return; }();
        steps.push_back("end");
    };
    LogCapture log;
    auto h = owner->StartRoutine(parent());
    // The start runs parent and child up to the child's wait. Frame 1 finishes the child and goes
    // straight on in the parent, which starts the second child; in frame 2 that one throws, and
    // the parent catches it and runs to its end.
    E().RunFrames(3);
    EXPECT_EQ(steps, (std::vector<std::string>{"child", "child done", "after child 1", "child", "caught child failed",
                                               "sync child", "end"}));
    EXPECT_FALSE(h.IsRunning());
    EXPECT_EQ(log.Count(LogLevel::eException), 0);
    EXPECT_EQ(E().GetScheduler().RunningCount(), 0u);
}

TEST_F(RoutineTest, UncaughtExceptionIsLoggedAndOtherRoutinesGoOn) {
    LogCapture log;
    int ticks = 0;
    owner->StartRoutine([]() -> Routine {
        co_await NextFrame();
        throw std::runtime_error("boom");
    }());
    auto ticker = [&]() -> Routine {  // named: a coroutine lambda's captures must outlive it
        for (;;) {
            ++ticks;
            co_await NextFrame();
        }
    };
    owner->StartRoutine(ticker());
    owner->StartRoutine([]() -> Routine {
        co_await WaitUntil([]() -> bool { throw std::runtime_error("bad predicate"); });
        ADD_FAILURE() << "resumed after a throwing predicate";
    }());
    E().RunFrames(5);
    EXPECT_EQ(ticks, 6);
    // An ASSERT, because the next line indexes two messages. They are compared as a set, so the
    // test does not depend on which failure is logged first.
    ASSERT_EQ(log.Count(LogLevel::eException), 2);
    std::set<std::string> texts{log.messages[0].condition, log.messages[1].condition};
    EXPECT_EQ(texts, (std::set<std::string>{"boom", "bad predicate"}));
    EXPECT_EQ(E().GetScheduler().RunningCount(), 1u);
}

TEST_F(RoutineTest, PredicatesThatStartRoutinesWhileTheyAreChecked) {
    // A predicate's call may start more routines (a log hook forwarding to scripts, say).
    int started = 0, resumed = 0;
    std::function<Routine(int)> spawn = [&](int depth) -> Routine {
        ++started;
        co_await WaitUntil([&, depth] {
            // Depth runs from 0 to 50 and each check starts the next routine, which makes 51. As
            // many resumes as starts show that adding a routine during the check neither loses a
            // waiting one nor resumes one twice.
            if (depth < 50) owner->StartRoutine(spawn(depth + 1));
            return true;
        });
        ++resumed;
    };
    owner->StartRoutine(spawn(0));
    E().RunFrames(60);
    EXPECT_EQ(started, 51);
    EXPECT_EQ(resumed, 51);
}

TEST_F(RoutineTest, StopOneStopAllAndHandlesReadEmpty) {
    int a = 0, b = 0;
    auto loop = [](int& n) -> Routine {
        for (;;) {
            ++n;
            co_await NextFrame();
        }
    };
    auto ha = owner->StartRoutine(loop(a));
    auto hb = owner->StartRoutine(loop(b));
    E().RunFrames(2);
    owner->StopRoutine(ha);
    EXPECT_FALSE(ha);
    EXPECT_TRUE(hb);
    E().RunFrames(2);
    owner->StopAllRoutines();
    E().RunFrames(2);
    // a counts its start and two frames; b gets two frames more before StopAllRoutines.
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 5);
    EXPECT_FALSE(hb);
    EXPECT_EQ(E().GetScheduler().RunningCount(), 0u);
}

TEST_F(RoutineTest, OwnerDeactivationOrDestructionStopsItsRoutines) {
    LogCapture log;
    int n = 0;
    auto loop = [&]() -> Routine {
        for (;;) {
            ++n;
            co_await WaitForSeconds(0.1);
        }
    };
    auto h = owner->StartRoutine(loop());
    object->SetActive(false);
    EXPECT_FALSE(h);
    EXPECT_FALSE(owner->StartRoutine(loop()));  // refused on an inactive object, with an error
    EXPECT_EQ(log.Count(LogLevel::eError), 1);
    object->SetActive(true);
    owner->SetEnabled(false);  // disabling alone does not stop routines
    h = owner->StartRoutine(loop());
    E().RunSeconds(0.5);
    EXPECT_TRUE(h);
    int before = n;
    // Destroy takes effect in the frame and not at once, so the loop may tick one more time. If it
    // lived on, the second that follows would add about ten ticks and break the bound.
    Destroy(object.Get());
    E().RunFrames(1);
    E().RunSeconds(1);
    EXPECT_FALSE(h);
    EXPECT_LE(n, before + 1);
    EXPECT_EQ(E().GetScheduler().RunningCount(), 0u);
}

TEST_F(RoutineTest, RoutineStoppingItselfOrDestroyingItsOwnerWhileRunning) {
    std::vector<std::string> steps;
    RoutineHandle self;
    auto stopsItself = [&]() -> Routine {
        // This wait lets StartRoutine return and fill in self, which the lambda reads by
        // reference; without it the handle would still be empty.
        co_await NextFrame();
        // Stopping does not unwind a body that is running: it goes on to its next co_await and
        // ends there.
        owner->StopRoutine(self);
        steps.push_back("runs on to its next wait");
        co_await NextFrame();
        steps.push_back("never");
    };
    self = owner->StartRoutine(stopsItself());
    auto other = SceneObject::Create("Other");
    auto* b = other->AddComponent<Behaviour>();
    auto destroysOwner = [&](SceneObject* o) -> Routine {
        co_await NextFrame();
        DestroyImmediate(o);
        steps.push_back("after destroying the owner");
        co_await NextFrame();
        steps.push_back("never");
    };
    b->StartRoutine(destroysOwner(other.Get()));
    E().RunFrames(3);
    EXPECT_EQ(steps, (std::vector<std::string>{"runs on to its next wait", "after destroying the owner"}));
    EXPECT_FALSE(other);
    EXPECT_EQ(E().GetScheduler().RunningCount(), 0u);
}

TEST_F(RoutineTest, StoppedChildLetsTheParentGoOnStoppedParentStopsTheChild) {
    std::vector<std::string> steps;
    RoutineHandle childHandle;
    auto parent = [&](bool bKeepChild) -> Routine {
        // The closure is a local in the parent's coroutine frame, so it lasts while the parent is
        // suspended on the child.
        auto child = [&]() -> Routine {
            for (;;) co_await NextFrame();
        };
        co_await child();
        steps.push_back("parent resumed");
    };
    // Stopping the child from outside: the parent carries on at the next frame.
    auto h = owner->StartRoutine(parent(false));
    ASSERT_NE(h.Lock()->child, nullptr);
    childHandle = RoutineHandle(h.Lock()->child);
    E().RunFrames(2);
    owner->StopRoutine(childHandle);
    EXPECT_TRUE(steps.empty());
    E().RunFrames(1);
    EXPECT_EQ(steps, (std::vector<std::string>{"parent resumed"}));
    // Stopping the parent ends the child too.
    steps.clear();
    h = owner->StartRoutine(parent(true));
    childHandle = RoutineHandle(h.Lock()->child);
    owner->StopRoutine(h);
    EXPECT_FALSE(childHandle);
    // Destroying the owner while the child runs ends both.
    h = owner->StartRoutine(parent(true));
    E().RunFrames(1);
    DestroyImmediate(owner);
    E().RunFrames(2);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(E().GetScheduler().RunningCount(), 0u);
}

TEST_F(RoutineTest, InvokeOnceRepeatingAndCancel) {
    std::vector<uint64_t> once, repeating;
    owner->Invoke("once", [&] { once.push_back(Frame()); }, 1.0);
    owner->InvokeRepeating("tick", [&] { repeating.push_back(Frame()); }, 0.5, 0.25);
    EXPECT_TRUE(owner->IsInvoking("tick"));
    E().RunSeconds(1.0);
    EXPECT_EQ(once, (std::vector<uint64_t>{30}));
    // Due times are counted from the schedule and not from the frame that ran: 0.25 s after frame
    // 23 would be due in frame 31, while 0.5 + 2 * 0.25 s is due in frame 30.
    EXPECT_EQ(repeating, (std::vector<uint64_t>{15, 23, 30}));  // 0.5, 0.75 (frame 22.5 -> 23), 1.0
    EXPECT_FALSE(owner->IsInvoking("once"));
    owner->CancelInvoke("tick");
    E().RunSeconds(1.0);
    EXPECT_EQ(repeating.size(), 3u);
    EXPECT_FALSE(owner->IsInvoking());

    // An invoke that cancels itself, and one whose owner is destroyed.
    int calls = 0;
    owner->InvokeRepeating("self", [&] {
        ++calls;
        // Without a name this cancels all invokes of the Behaviour, the running one included, so
        // its callback has to stay alive until it returns.
        owner->CancelInvoke();
    }, 0, 0.1);
    E().RunSeconds(1.0);
    EXPECT_EQ(calls, 1);
    owner->InvokeRepeating("gone", [&] { ++calls; }, 0.1, 0.1);
    Destroy(object.Get());
    E().RunSeconds(1.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(RoutineTest, ManyWaitingRoutinesCostNothingUntilDueAndStaleTimersAreDropped) {
    int resumed = 0;
    std::vector<RoutineHandle> handles;
    auto waiter = [&]() -> Routine {
        co_await WaitForSeconds(1000);
        ++resumed;
    };
    for (int i = 0; i < 1000; ++i) handles.push_back(owner->StartRoutine(waiter()));
    // These are stopped while their waits are pending. The later jump of 2000 s passes the due
    // time of all 1000, and just the 100 left may resume.
    for (int i = 0; i < 900; ++i) owner->StopRoutine(handles[i]);
    E().RunFrames(2);
    EXPECT_EQ(E().GetScheduler().RunningCount(), 100u);
    E().Tick(2000);
    EXPECT_EQ(resumed, 100);
}

}  // namespace
