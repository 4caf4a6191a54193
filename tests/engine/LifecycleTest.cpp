/*
 * Checks when components wake, start, update and die, and how the scene finds, moves, copies and
 * clears objects. Recorders write their calls to the fixture's journal, and tests compare it with
 * the exact expected sequence. Taking the journal empties it, so a check covers the steps since
 * the one before. Handles to scene objects and components are tested as booleans to see whether
 * their target still exists.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "EngineTestSupport.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::LogCapture;
using kestrel::test::Recorder;

namespace {

// Remembers whether the grandchild was already there at Awake, which shows if a copied tree is
// complete before its components wake.
struct SeesChild : Behaviour {
    KESTREL_COMPONENT(SeesChild, Behaviour)
public:
    bool bSawChild = false;
    void Awake() override { bSawChild = GetSceneObject().Find("child/leaf") != nullptr; }
};

class LifecycleTest : public kestrel::test::EngineFixture {
protected:
    std::vector<std::string> TakeJournal() { return std::exchange(journal, {}); }
    std::vector<std::string> journal;
};

using Steps = std::vector<std::string>;

TEST_F(LifecycleTest, AwakeAndEnableInsideTheAddStartBeforeTheFirstUpdateThenFrameOrder) {
    E().GetClock().SetFixedDeltaTime(1.0 / 30);  // one fixed step per frame
    auto go = SceneObject::Create("A");
    auto* r = go->AddComponent<Recorder>("r", &journal);
    EXPECT_EQ(TakeJournal(), (Steps{"r.Awake", "r.OnEnable"}));
    // The recorder is passed as a parameter because a coroutine keeps its parameters but not the
    // lambda's captures; the lambda is a temporary that is gone after this statement.
    r->StartRoutine([](Recorder* r) -> Routine {
        for (;;) {
            co_await NextFrame();
            r->Note("routine");
            co_await WaitForEndOfFrame();
            r->Note("endOfFrame");
        }
    }(r));
    E().RunFrames(2);
    // Start comes before even the first fixed step. The routine resumes between Update and
    // LateUpdate, and its end-of-frame part after OnGUI.
    EXPECT_EQ(TakeJournal(), (Steps{"r.Start", "r.FixedUpdate", "r.Update", "r.routine", "r.LateUpdate", "r.OnGUI",
                                    "r.endOfFrame", "r.FixedUpdate", "r.Update", "r.routine", "r.LateUpdate",
                                    "r.OnGUI", "r.endOfFrame"}));
}

TEST_F(LifecycleTest, InactiveObjectWakesAtFirstActivationAndEnableTogglesNotify) {
    auto parent = SceneObject::Create("P");
    // The child stays active itself, but an inactive parent is enough to hold back its Awake.
    parent->SetActive(false);
    auto child = SceneObject::Create("C", parent.Get());
    auto* r = child->AddComponent<Recorder>("r", &journal);
    E().RunFrames(1);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(child->IsActiveInHierarchy());

    parent->SetActive(true);
    EXPECT_EQ(TakeJournal(), (Steps{"r.Awake", "r.OnEnable"}));
    r->SetEnabled(false);
    r->SetEnabled(true);
    parent->SetActive(false);
    parent->SetActive(true);
    // Awake is missing here: it ran at the first activation and does not run again, whether the
    // component or its parent is switched.
    EXPECT_EQ(TakeJournal(), (Steps{"r.OnDisable", "r.OnEnable", "r.OnDisable", "r.OnEnable"}));
}

TEST_F(LifecycleTest, StartRunsOnceEvenWhenEnabledAgainAndDisabledComponentWaitsForIt) {
    // Frames are 1/30 s long, so the few run here come nowhere near 10 s of game time.
    E().GetClock().SetFixedDeltaTime(10);  // no fixed steps
    auto go = SceneObject::Create("A");
    auto* r = go->AddComponent<Recorder>("r", &journal);
    r->SetEnabled(false);
    // Start is still owed after these two frames, because the component is disabled while they
    // run.
    E().RunFrames(2);
    r->SetEnabled(true);
    E().RunFrames(1);
    r->SetEnabled(false);
    r->SetEnabled(true);
    E().RunFrames(1);
    EXPECT_EQ(TakeJournal(), (Steps{"r.Awake", "r.OnEnable", "r.OnDisable", "r.OnEnable", "r.Start", "r.Update",
                                    "r.LateUpdate", "r.OnGUI", "r.OnDisable", "r.OnEnable", "r.Update", "r.LateUpdate",
                                    "r.OnGUI"}));
}

TEST_F(LifecycleTest, DeferredDestructionEndsTheFrameThenHandlesReadEmpty) {
    E().GetClock().SetFixedDeltaTime(10);
    auto go = SceneObject::Create("A");
    auto child = SceneObject::Create("B", go.Get());
    auto* r = go->AddComponent<Recorder>("r", &journal);
    auto* rc = child->AddComponent<Recorder>("c", &journal);
    E().RunFrames(1);
    TakeJournal();
    Ref<Recorder> handle(r);
    // Destruction is requested in the middle of the frame, so the remaining steps of that frame
    // must still reach both objects.
    r->onUpdate = [&] {
        Destroy(go.Get());
        EXPECT_TRUE(go->IsDestroyPending());
        EXPECT_TRUE(go);  // still there for the rest of the frame
    };
    E().RunFrames(1);
    // The whole tree is disabled before the first OnDestroy, parent ahead of child in both rounds.
    EXPECT_EQ(TakeJournal(), (Steps{"r.Update", "c.Update", "r.LateUpdate", "c.LateUpdate", "r.OnGUI", "c.OnGUI",
                                    "r.OnDisable", "c.OnDisable", "r.OnDestroy", "c.OnDestroy"}));
    EXPECT_FALSE(go);
    EXPECT_FALSE(child);
    EXPECT_FALSE(handle);
    EXPECT_TRUE(handle == nullptr);
    EXPECT_FALSE(Ref<Recorder>(nullptr));
    (void)rc;
    EXPECT_EQ(E().GetScene().Find("A"), nullptr);
    EXPECT_EQ(E().GetScene().LiveComponentCount(), 0u);
}

TEST_F(LifecycleTest, ImmediateDestructionInsideOwnUpdateAndOfAComponentAlone) {
    E().GetClock().SetFixedDeltaTime(10);
    auto go = SceneObject::Create("A");
    auto* a = go->AddComponent<Recorder>("a", &journal);
    auto* b = go->AddComponent<Recorder>("b", &journal);
    auto other = SceneObject::Create("O");
    auto* o = other->AddComponent<Recorder>("o", &journal);
    E().RunFrames(1);
    TakeJournal();
    Ref<Recorder> ra(a), rb(b);
    // The second recorder on the object dies before its turn, so it gets no Update, while the
    // other object's frame goes on as usual.
    a->onUpdate = [&] { DestroyImmediate(go.Get()); };  // frees a while a runs
    E().RunFrames(1);
    EXPECT_EQ(TakeJournal(), (Steps{"a.Update", "a.OnDisable", "b.OnDisable", "a.OnDestroy", "b.OnDestroy", "o.Update",
                                    "o.LateUpdate", "o.OnGUI"}));
    EXPECT_FALSE(ra);
    EXPECT_FALSE(rb);
    Ref<Recorder> ro(o);
    // Destroying a component leaves its object alive, unlike destroying the object, which takes
    // its components along.
    DestroyImmediate(o);
    EXPECT_FALSE(ro);
    EXPECT_TRUE(other);
    EXPECT_EQ(other->GetComponent<Recorder>(), nullptr);
}

TEST_F(LifecycleTest, ExceptionFromAStepIsLoggedAndTheEngineCarriesOn) {
    struct Throws : Behaviour {
        int updates = 0;
        // A failing Awake does not remove the component or stop its updates, so Update still runs
        // in all three frames.
        void Awake() override { throw std::runtime_error("no configuration"); }
        void Update() override {
            ++updates;
            if (updates == 1) throw std::logic_error("update failed");
        }
    };
    LogCapture log;
    auto go = SceneObject::Create("GameManager");
    auto* t = go->AddComponent<Throws>();
    ASSERT_NE(t, nullptr);
    E().RunFrames(3);
    EXPECT_EQ(t->updates, 3);
    // One exception from Awake and one from the first Update; the later updates do not throw.
    ASSERT_EQ(log.Count(LogLevel::eException), 2);
    EXPECT_EQ(log.messages[0].condition, "no configuration");
    EXPECT_NE(log.messages[0].stackTrace.find("Awake (GameManager)"), std::string::npos);
    EXPECT_EQ(log.messages[1].condition, "update failed");
}

TEST_F(LifecycleTest, ComponentsThatOverrideNoFrameStepLeaveTheFrameLists) {
    auto go = SceneObject::Create("A");
    go->AddComponent<Behaviour>();
    struct OnlyUpdate : Behaviour {
        int n = 0;
        void Update() override { ++n; }
    };
    auto* u = go->AddComponent<OnlyUpdate>();
    E().RunFrames(3);
    EXPECT_EQ(u->n, 3);
    // The plain Behaviour overrides no step, so the single entry is OnlyUpdate, and the lists of
    // the other steps are empty.
    EXPECT_EQ(E().GetScene().FrameStepListSize(Component::eUpdate), 1u);
    EXPECT_EQ(E().GetScene().FrameStepListSize(Component::eLate | Component::eGui | Component::eFixed), 0u);
}

TEST_F(LifecycleTest, LookupsByPathTagAndComponent) {
    auto ui = SceneObject::Create("UIRoot");
    // Two objects named "horizontal" exist in this test: one nested two levels below UIRoot, the
    // other a root. The form of the path decides which is found.
    auto mask = SceneObject::Create("ScreenMask", ui.Get());
    auto h = SceneObject::Create("horizontal", mask.Get());
    auto hidden = SceneObject::Create("hidden", mask.Get());
    hidden->SetActive(false);
    h->SetTag("Player");
    h->AddComponent<Recorder>();
    auto other = SceneObject::Create("horizontal");  // a root of the same name, created later
    Scene& scene = E().GetScene();

    struct Case {
        const char* path;
        SceneObject* expected;
    } cases[] = {
        {"UIRoot/ScreenMask/horizontal", h.Get()},
        {"UIRoot", ui.Get()},
        {"/UIRoot", ui.Get()},
        {"horizontal", h.Get()},      // any depth, first in tree order
        {"/horizontal", other.Get()},  // roots only
        {"/ScreenMask", nullptr},
        {"ScreenMask/horizontal", nullptr},  // a path starts at a root
        {"UIRoot/ScreenMask/hidden", nullptr},  // inactive objects are not found from the scene
        {"UIRoot/nothing", nullptr},
        {"", nullptr},
    };
    for (auto& c : cases) EXPECT_EQ(scene.Find(c.path), c.expected) << c.path;

    EXPECT_EQ(ui->Find("ScreenMask/hidden"), hidden.Get());  // relative lookups see inactive ones
    EXPECT_EQ(mask->Find("horizontal"), h.Get());
    EXPECT_EQ(ui->Find(""), ui.Get());
    EXPECT_EQ(ui->Find("ScreenMask/none"), nullptr);
    EXPECT_EQ(h->GetPath(), "UIRoot/ScreenMask/horizontal");
    EXPECT_EQ(scene.FindWithTag("Player"), h.Get());
    EXPECT_EQ(scene.FindComponent<Recorder>(), h->GetComponent<Recorder>());
    EXPECT_EQ(scene.FindComponent("Recorder"), h->GetComponent<Recorder>());
    // The object has no component of exactly this class; the Recorder matches because it derives
    // from Behaviour.
    EXPECT_EQ(h->GetComponent("Behaviour"), h->GetComponent<Recorder>());  // by the class chain
    EXPECT_EQ(h->GetComponent("Nothing"), nullptr);
}

TEST_F(LifecycleTest, ReparentDetachAndSceneChange) {
    auto a = SceneObject::Create("A");
    auto b = SceneObject::Create("B");
    auto c = SceneObject::Create("C", a.Get());
    c->AddComponent<Recorder>("c", &journal);
    b->SetActive(false);
    TakeJournal();

    // The new parent is inactive, so the move itself disables the component, and moving it out
    // again enables it.
    c->SetParent(b.Get());
    EXPECT_EQ(c->GetPath(), "B/C");
    EXPECT_FALSE(c->IsActiveInHierarchy());
    EXPECT_EQ(TakeJournal(), (Steps{"c.OnDisable"}));
    // B is the parent of C at this point, so accepting this would close a loop in the tree.
    b->SetParent(c.Get());  // into its own subtree: refused
    EXPECT_EQ(b->GetParent(), nullptr);
    c->SetParent(nullptr);
    EXPECT_EQ(c->GetPath(), "C");
    EXPECT_EQ(TakeJournal(), (Steps{"c.OnEnable"}));
    EXPECT_EQ(a->GetChildCount(), 0u);

    auto x = SceneObject::Create("X", a.Get());
    auto y = SceneObject::Create("Y", a.Get());
    a->DetachChildren();
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_EQ(y->GetParent(), nullptr);
    EXPECT_EQ(E().GetScene().Find("/X"), x.Get());

    c->DontDestroyOnLoad();
    // Added after its parent was marked and not marked itself: it survives the scene change
    // through its parent.
    auto keptChild = SceneObject::Create("D", c.Get());
    E().GetScene().ClearForSceneChange();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_TRUE(keptChild);
}

TEST_F(LifecycleTest, InstantiateCopiesTheTreeAndWakesItOnceComplete) {
    auto holder = SceneObject::Create("Holder");
    auto tpl = SceneObject::Create("Template", holder.Get());
    // Keeps the template's components asleep, so the entries in the journal can come only from the
    // copy.
    tpl->SetActive(false);
    tpl->AddComponent<SeesChild>();
    tpl->GetTransform().localPosition = {1, 2, 3};
    auto child = SceneObject::Create("child", tpl.Get());
    child->AddComponent<Recorder>("r", &journal);
    child->SetTag("T");
    // The leaf's own inactive flag has to be copied too; activating the copy's root must not
    // switch it on.
    auto leaf = SceneObject::Create("leaf", child.Get());
    leaf->SetActive(false);
    auto parent = SceneObject::Create("Parent");

    auto copy = tpl->Instantiate(parent.Get());
    EXPECT_FALSE(copy->IsActiveSelf());  // a copy of an inactive template stays inactive
    copy->SetActive(true);
    EXPECT_EQ(copy->GetPath(), "Parent/Template");
    // The lookup in Awake succeeded, so the copied tree already reached down to the leaf when its
    // root woke.
    EXPECT_TRUE(copy->GetComponent<SeesChild>()->bSawChild);
    EXPECT_EQ(copy->GetTransform().localPosition, (Vector3{1, 2, 3}));
    SceneObject* copiedChild = copy->Find("child");
    ASSERT_NE(copiedChild, nullptr);
    EXPECT_NE(copiedChild, child.Get());
    EXPECT_EQ(copiedChild->GetTag(), "T");
    EXPECT_FALSE(copy->Find("child/leaf")->IsActiveSelf());
    EXPECT_EQ(TakeJournal(), (Steps{"r'.Awake", "r'.OnEnable"}));
    EXPECT_EQ(tpl->GetChildCount(), 1u);  // the template is untouched
}

TEST_F(LifecycleTest, ComponentWithoutItsOwnClassDeclarationIsNotCopiedAsItsBase) {
    // Lacks the KESTREL_COMPONENT line, so its class name is not its own but the one inherited
    // from Behaviour.
    struct Plain : Behaviour {};
    auto tpl = SceneObject::Create("T");
    tpl->AddComponent<Plain>();
    LogCapture log;
    auto copy = tpl->Instantiate(nullptr);
    // Neither a Plain nor a bare Behaviour in its place: the component is left out of the copy and
    // one error is logged.
    EXPECT_EQ(copy->GetComponent<Behaviour>(), nullptr);
    EXPECT_EQ(log.Count(LogLevel::eError), 1);
}

}  // namespace
