#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/EventManager.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

using test::EventRecorder;

class EventManagerTest : public test::ShellFixture {
protected:
    EventManager& Bus() { return EventManager::Inst(); }
    // A handler with its own identity that appends its tag to the trace.
    EventHandler_mgr Tagged(int tag, std::vector<int>& trace) {
        return EventHandler_mgr(&trace, reinterpret_cast<const void*>(intptr_t(tag) + 1),
                                [tag, &trace](EventArgs&) { trace.push_back(tag); });
    }
};

TEST_F(EventManagerTest, RegistrationIsByTargetAndOperation) {
    std::vector<int> trace;
    Bus().Register(40, Tagged(1, trace));
    Bus().Register(40, Tagged(1, trace));  // equal handler: not added again
    Bus().Register(40, Tagged(2, trace));
    Bus().Send(40, EventArgs{});
    EXPECT_EQ(trace, (std::vector<int>{1, 2}));

    // A new handler object with the same target and operation removes the registered one.
    Bus().UnRegister(40, EventHandler_mgr(&trace, reinterpret_cast<const void*>(intptr_t(2)), [](EventArgs&) {}));
    Bus().UnRegister(40, Tagged(7, trace));  // absent: nothing changes
    trace.clear();
    Bus().Send(40, EventArgs{});
    EXPECT_EQ(trace, (std::vector<int>{2}));
    Bus().Register(40, EventHandler_mgr());  // null handler: ignored
    EXPECT_EQ(Bus().HandlerCount(40), 1u);
}

TEST_F(EventManagerTest, IdsOutsideTheRangeAreIgnored) {
    std::vector<int> trace;
    for (int id : {-1, 501, 100000}) {
        Bus().Register(id, Tagged(id, trace));
        Bus().Send(id, EventArgs{});
        Bus().UnRegister(id, Tagged(id, trace));
        EXPECT_EQ(Bus().HandlerCount(id), 0u);
    }
    EXPECT_TRUE(trace.empty());
    for (int id : {0, 500}) {
        Bus().Register(id, Tagged(id, trace));
        Bus().Send(id, EventArgs{});
    }
    EXPECT_EQ(trace, (std::vector<int>{0, 500}));
}

TEST_F(EventManagerTest, WalkSemantics) {
    std::vector<int> trace;
    // The first handler changes the array and registers a new handler during the walk; the
    // second sees the change; the new one is called later in the same walk.
    Bus().Register(50, EventHandler_mgr(&trace, &trace, [&](EventArgs& a) {
        trace.push_back(1);
        a[0] = EventValue(42);
        Bus().Register(50, Tagged(3, trace));
    }));
    Bus().Register(50, EventHandler_mgr(&trace, this, [&](EventArgs& a) { trace.push_back(int(a[0].ToInt32()) + 1000); }));
    EventArgs args{0};
    Bus().Send(50, args);
    EXPECT_EQ(trace, (std::vector<int>{1, 1042, 3}));
    EXPECT_EQ(args[0].ToInt32(), 42);  // the sender's own array

    // A handler that removes itself (and one that clears the bus) during the walk.
    trace.clear();
    Bus().Clear();
    EventHandler_mgr self;
    self = EventHandler_mgr(&self, &self, [&](EventArgs&) {
        trace.push_back(10);
        Bus().UnRegister(51, self);
    });
    Bus().Register(51, self);
    Bus().Register(51, Tagged(11, trace));
    Bus().Send(51, EventArgs{});
    EXPECT_EQ(trace, (std::vector<int>{10}));  // positions shift: 11 moved into the walked slot
    Bus().Send(51, EventArgs{});
    EXPECT_EQ(trace, (std::vector<int>{10, 11}));
}

TEST_F(EventManagerTest, AHandlerErrorEndsTheWalkAndReachesTheSender) {
    std::vector<int> trace;
    Bus().Register(60, Tagged(1, trace));
    Bus().Register(60, EventHandler_mgr(&trace, this, [](EventArgs&) { throw std::runtime_error("boom"); }));
    Bus().Register(60, Tagged(3, trace));
    EXPECT_THROW(Bus().Send(60, EventArgs{}), std::runtime_error);
    EXPECT_EQ(trace, (std::vector<int>{1}));
    Bus().UnRegister(60, EventHandler_mgr(&trace, this, nullptr));
    Bus().Send(60, EventArgs{});  // the bus is usable again after the error
    EXPECT_EQ(trace, (std::vector<int>{1, 1, 3}));
}

TEST_F(EventManagerTest, ClearRemovesEveryHandler) {
    std::vector<int> trace;
    for (int id : {0, 18, 19, 500}) Bus().Register(id, Tagged(id, trace));
    Bus().Clear();
    for (int id : {0, 18, 19, 500}) {
        Bus().Send(id, EventArgs{});
        EXPECT_EQ(Bus().HandlerCount(id), 0u);
    }
    EXPECT_TRUE(trace.empty());
    Bus().Register(18, Tagged(18, trace));  // the lists stay usable
    Bus().Send(18, EventArgs{});
    EXPECT_EQ(trace, (std::vector<int>{18}));
}

TEST_F(EventManagerTest, LoggedErrorsAndExceptionsAreForwarded) {
    EventRecorder rec(25);
    engine::Log::Write(engine::LogLevel::eError, "m", "t");
    engine::Log::Exception("m2", "t2");
    engine::Log::Warning("w");
    engine::Log::Info("i");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], (EventArgs{"t", 0}));
    EXPECT_EQ(rec.calls[1], (EventArgs{"t2"}));
}

TEST_F(EventManagerTest, AnErrorLoggedByAnExceptionHandlerIsNotForwardedAgain) {
    int calls = 0;
    test::LogRecorder log;
    Bus().Register(25, EventHandler_mgr(&calls, &calls, [&](EventArgs&) {
        ++calls;
        engine::Log::Error("handler logs an error");
    }));
    engine::Log::Error("first");
    E().RunFrames(3);  // messages logged inside a hook reach the hooks at the next dispatch
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.Contains("ERROR handler logs an error"));  // still logged, for the other hooks too
    engine::Log::Error("second");  // the guard is released after each forwarding
    E().RunFrames(3);
    EXPECT_EQ(calls, 2);
}

TEST_F(EventManagerTest, AFailingExceptionHandlerDoesNotUnwindIntoTheLogger) {
    test::LogRecorder log;
    Bus().Register(25, EventHandler_mgr(this, this, [](EventArgs&) { throw std::runtime_error("bad handler"); }));
    EXPECT_NO_THROW(engine::Log::Error("x"));
    E().RunFrames(1);
    EXPECT_TRUE(log.Contains("bad handler"));
}

TEST_F(EventManagerTest, MemberHandlersOfDestroyedComponentsAreSkipped) {
    struct Probe : engine::Component {
        int calls = 0;
        void On(EventArgs&) { ++calls; }
    };
    auto obj = engine::SceneObject::Create("probe");
    auto* probe = obj->AddComponent<Probe>();
    Bus().Register(70, EventHandler_mgr::Of<&Probe::On>(probe));
    Bus().Register(70, EventHandler_mgr::Of<&Probe::On>(probe));
    EXPECT_EQ(Bus().HandlerCount(70), 1u);
    Bus().Send(70, EventArgs{});
    EXPECT_EQ(probe->calls, 1);
    engine::DestroyImmediate(obj.Get());
    EXPECT_NO_THROW(Bus().Send(70, EventArgs{}));
}

}  // namespace
}  // namespace kestrel
