// The binding layer: classes in module tables, static functions, methods, properties,
// overloads, handles of destroyed objects, byte arrays, callbacks and script references,
// errors crossing in both directions.
#include "LuaTestSupport.h"

#include "boot/ShellError.h"
#include "engine/Button.h"
#include "engine/Engine.h"
#include "engine/Slider.h"
#include "engine/Text.h"
#include "lua/Binder.h"

namespace kestrel::test {

namespace {

// Has one member of each kind the binder can expose. value belongs to one object while s_total is
// shared by all counters, so a test can tell instance access from static access.
struct Counter {
    static int s_total;
    static std::string s_label;
    int value = 0;
    std::string name = "c";
    // Returns this object's value and not the shared total: a fresh counter given 2 returns 2 even
    // when s_total already stands at 100.
    int Add(int n) { value += n; s_total += n; return value; }
    int Get() const { return value; }
    void Set(int v) { value = v; }
    static int Sum(int a, int b) { return a + b; }
};
int Counter::s_total = 0;
std::string Counter::s_label = "label";

struct SpecialCounter : Counter {
    std::string Kind() const { return "special"; }
};

// A component with a single plain field, used to check that a script finds a component by its own
// name as well as by its base's name.
class Probe : public engine::Behaviour {
    KESTREL_COMPONENT(Probe, engine::Behaviour)
public:
    int hits = 0;
};

// Both globals keep script values alive beyond the call that stored them, so they depend on the VM
// of the running test and are emptied in TearDown.
std::function<int(int, std::string)> g_callback;
lua::LuaRef g_held;

// Registers the test classes in the given state. Repeating a name adds an overload to it, as with
// the three forms of Pick and the two of Add, and does not replace the earlier one.
void BindTestClasses(lua_State* L) {
    lua::Binder b(L);
    b.Class<Counter>("Counter", "Kestrel.Test")
        .Constructor<>()
        .Function("Sum", &Counter::Sum)
        .Function("Pick", [](int a, int b) { return std::string("int ") + std::to_string(a + b); })
        .Function("Pick", [](double a, double b) { return std::string("float ") + std::to_string(a + b).substr(0, 4); })
        .Function("Pick", [](std::string s) { return "one " + s; })
        .Method("Add", &Counter::Add)
        .Method("Add", [](Counter& c) { return c.Add(1); })
        .Property("value", &Counter::Get, &Counter::Set)
        .ReadOnlyField("name", &Counter::name)
        .StaticField("Total", &Counter::s_total)
        .StaticReadOnly("Label", &Counter::s_label)
        .Function("Fail", []() -> int { throw ShellError("native says no"); })
        .Function("Throws", []() -> int { throw std::out_of_range("index out of range"); })
        .Function("Reverse", [](lua::Bytes in) { return lua::Bytes(in.rbegin(), in.rend()); })
        .Function("SetCallback", [](std::function<int(int, std::string)> f) { g_callback = std::move(f); })
        .Function("Hold", [](lua::LuaRef r) { g_held = r; })
        .Function("CallHeld", [](int x) {
            // A released reference makes a function that returns no results, which is turned into
            // -1 here so that a script can see the difference from a real answer.
            lua::LuaFunction f(g_held);
            auto r = f.CallResults(x);
            return r.empty() ? -1.0 : r[0].AsNumber();
        });
    // Naming Counter as the base is what lets scripts call Add and read value on a SpecialCounter
    // without binding them again.
    b.Class<SpecialCounter, Counter>("SpecialCounter", "Kestrel.Test")
        .Constructor<>()
        .Method("Kind", &SpecialCounter::Kind);
    // No module is given here, unlike the two classes above.
    b.Class<Probe, engine::Behaviour>("Probe").Property("hits", [](Probe& p) { return p.hits; });
}

}  // namespace

class LuaBinding : public LuaFixture {
protected:
    // The base SetUp must come first because it creates the VM that the classes are bound into.
    // The total is static and would otherwise carry over from an earlier test.
    void SetUp() override {
        LuaFixture::SetUp();
        BindTestClasses(m_vm->L());
        Counter::s_total = 0;
    }
    // Drops the stored script functions while their VM still exists, then lets the base take the
    // VM down.
    void TearDown() override {
        g_callback = nullptr;
        g_held.Release();
        LuaFixture::TearDown();
    }
};

TEST_F(LuaBinding, StaticsMethodsPropertiesAndInheritance) {
    // The total runs 4 + 1 + 1 = 6. Setting value to 10 bypasses Add and leaves the total alone.
    // The script then writes 100 through the static field, and the inherited Add(2) brings it to
    // the 102 checked natively below.
    Run(R"LUA(
        local C = Kestrel.Test.Counter
        assert(C.Sum(2, 3) == 5)
        local c = C.New()
        assert(c:Add(4) == 4 and c:Add() == 5 and c.value == 5)   -- overload by argument count
        c.value = 10
        assert(c:Add(1) == 11 and C.Total == 6)
        C.Total = 100
        assert(C.Total == 100 and C.Label == "label" and c.name == "c")
        local s = Kestrel.Test.SpecialCounter.New()
        assert(s:Kind() == "special" and s:Add(2) == 2 and s.value == 2)   -- inherited members
        assert(c.NoSuchMember == nil)
        assert(tostring(c):find("^Counter: "))
    )LUA");
    EXPECT_EQ(Counter::s_total, 102);
}

TEST_F(LuaBinding, OverloadsAreChosenByCountThenType) {
    // Both two-argument forms take numbers, so the kind of number decides: whole values pick the
    // int form, a fraction in any place the float form. The result 1.500000 is cut to four
    // characters, "1.50".
    EXPECT_EQ(Eval("Kestrel.Test.Counter.Pick(1, 2)"), "int 3");
    EXPECT_EQ(Eval("Kestrel.Test.Counter.Pick(0.5, 1)"), "float 1.50");
    EXPECT_EQ(Eval("Kestrel.Test.Counter.Pick('x')"), "one x");
    // Two tables fit the two-argument forms by count, so the complaint is about the type. Three
    // arguments fit none, so the complaint is about the count.
    EXPECT_NE(ErrorOf("Kestrel.Test.Counter.Pick({}, {})").find("bad argument #1 to 'Pick' (number expected, got table)"), std::string::npos);
    EXPECT_NE(ErrorOf("Kestrel.Test.Counter.Pick(1, 2, 3)").find("no form of 'Pick' takes these 3 arguments"), std::string::npos);
}

TEST_F(LuaBinding, ErrorsCrossBothWays) {
    // Numbers are checked strictly: the string '2' is refused although plain Lua arithmetic would
    // convert it. Calling Add with a dot makes 5 the object itself, hence the error about argument
    // #1.
    struct Case {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"Kestrel.Test.Counter.Fail()", "native says no"},
        {"Kestrel.Test.Counter.Throws()", "index out of range"},
        {"Kestrel.Test.Counter.Sum(1, 'x')", "bad argument #2 to 'Sum' (number expected, got string)"},
        {"Kestrel.Test.Counter.Sum(1, '2')", "bad argument #2 to 'Sum' (number expected, got string)"},
        {"Kestrel.Test.Counter.New().Add(5)", "bad argument #1 to 'Add' (Counter expected, got number)"},
        {"Kestrel.Test.Counter.Label = 'x'", "property 'Label' of 'Counter' is read-only"},
        {"Kestrel.Test.Counter.New().name = 'x'", "property 'name' of 'Counter' is read-only"},
        {"Kestrel.Test.Counter.New().nope = 1", "'Counter' has no property 'nope'"},
    };
    for (auto& c : cases) {
        std::string err = ErrorOf(c.chunk);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.chunk << " -> " << err;
    }
    // native error caught by a script: a plain Lua error value
    EXPECT_EQ(Eval("select(2, pcall(Kestrel.Test.Counter.Fail))"), "native says no");

    // a script error raised to a native caller: lua::LuaError with message and traceback
    Run("Kestrel.Test.Counter.SetCallback(function(n, s) if n < 0 then error('negative ' .. s) end return n * 2 end)");
    // The stored script function is called like any std::function, with 21 * 2 = 42 coming back as
    // an int. Only a negative number takes the error branch used next.
    EXPECT_EQ(g_callback(21, "x"), 42);
    try {
        g_callback(-1, "input");
        FAIL() << "no error";
    } catch (const lua::LuaError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("negative input"), std::string::npos) << what;
        EXPECT_NE(what.find("stack traceback"), std::string::npos) << what;
    }
    // a bound call's error (a single-form name and one with several forms) reaching a native
    // caller through a script function: its text and the script's traceback
    Run("function CALL_SUM() Kestrel.Test.Counter.Sum(1, 'x') end function CALL_PICK() Kestrel.Test.Counter.Pick({}, 1) end");
    // The two functions differ in how the bound name is resolved, single form against overloads,
    // and both must report the calling script line in the traceback.
    for (const char* fn : {"CALL_SUM", "CALL_PICK"}) {
        try {
            m_vm->GetFunction(fn).Call();
            ADD_FAILURE() << fn << ": no error";
        } catch (const lua::LuaError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("bad argument #"), std::string::npos) << what;
            EXPECT_NE(what.find("stack traceback"), std::string::npos) << what;
            EXPECT_NE(what.find("\n\ttest:1: in function"), std::string::npos) << what;  // the script's frame
        }
    }
    // An error unwinds past the code that would normally pop its values, so a leftover would show
    // here as a stack that grows with each failed call.
    EXPECT_EQ(lua_gettop(m_vm->L()), 0);  // nothing left behind by the failed calls
}

TEST_F(LuaBinding, BytesCrossAsStringsAndTables) {
    // The zero byte in the middle must survive both directions, so lengths have to be carried
    // along and not found by a terminator.
    EXPECT_EQ(Eval("Kestrel.Test.Counter.Reverse('a\\0b') == 'b\\0a'"), "true");
    EXPECT_EQ(Eval("Kestrel.Test.Counter.Reverse({65, 66, 255}) == '\\255BA'"), "true");
}

TEST_F(LuaBinding, ScriptReferencesAreHeldUntilReleasedAndSurviveCollection) {
    // The function has no name on the script side, so after a full collection it can only still
    // exist through the native reference.
    Run("Kestrel.Test.Counter.Hold(function(x) return x + 1 end); collectgarbage()");
    EXPECT_EQ(Eval("Kestrel.Test.Counter.CallHeld(41)"), "42");
    // Copies share one registration, so releasing through any of them unsets the others too.
    lua::LuaRef copy = g_held;
    g_held.Release();  // released for every copy
    EXPECT_FALSE(copy.IsSet());
    EXPECT_EQ(Eval("Kestrel.Test.Counter.CallHeld(1)"), "-1");
    // references outlive their VM safely
    Run("Kestrel.Test.Counter.Hold({})");
    // The VM goes away while g_held still refers to a table in it. The reference must notice this
    // and read as unset, without touching the closed state.
    m_vm->Dispose();
    EXPECT_FALSE(g_held.IsSet());
    EXPECT_FALSE(lua::LuaFunction(g_held).IsSet());
    // The fixture needs a VM again for its own TearDown. The test classes are not bound in this
    // new one.
    NewVm();
}

TEST_F(LuaBinding, SceneObjectHandlesReadAsNilOnceDestroyed) {
    auto go = engine::SceneObject::Create("Panel");
    engine::SceneObject::Create("Child", go.Get());
    auto* probe = go->AddComponent<Probe>();
    probe->hits = 3;
    Run(R"LUA(
        GO = SceneObject.Find("Panel")
        assert(GO.name == "Panel" and GO.childCount == 1 and GO:GetChild(0).name == "Child")
        assert(GO:Find("Child").parent == GO and GO.transform == GO)
        assert(GO == SceneObject.Find("Panel") and rawequal(GO, SceneObject.Find("Panel")))  -- one script object per native one
        PROBE = GO:GetComponent("Probe")
        assert(PROBE.hits == 3 and PROBE.gameObject == GO and PROBE.enabled)
        assert(GO:GetComponent("Behaviour") == PROBE)   -- found by base name, typed as its own class
        assert(not GO:Equals(nil))
        GO.localPosition = { x = 1, y = 2, z = 3 }
        assert(GO.localPosition.y == 2)
        GO:SetActive(false)
        assert(not GO.activeSelf)
        SceneObject.Destroy(GO)
    )LUA");
    // Shows that the plain table with x, y and z reached the native transform as a whole, not just
    // the y the script read back.
    EXPECT_EQ(go->GetTransform().localPosition.z, 3.0f);
    // Destroy called from the script only marks the object; it is gone after the next frame, and
    // the native handle then tests false.
    E().RunFrames(1);
    ASSERT_FALSE(go);
    // GO and PROBE are still tables or userdata on the script side, so a nil check by == would not
    // find them dead; Equals(nil) does. Reading a member raises an error and doesn't return nil.
    Run(R"LUA(
        assert(GO:Equals(nil) and PROBE:Equals(nil))   -- a destroyed object equals nil
        assert(GO == PROBE)                            -- two destroyed handles compare equal
        assert(tostring(GO) == "null")
        local ok, err = pcall(function() return GO.name end)
        assert(not ok and err:find("destroyed object"), err)
        assert(SceneObject.Find("Panel") == nil)
    )LUA");
}

TEST_F(LuaBinding, UiElementsTextSliderAndButtonListeners) {
    auto panel = engine::SceneObject::Create("Ui");
    auto* text = panel->AddComponent<engine::Text>();
    auto* slider = panel->AddComponent<engine::Slider>();
    auto* button = panel->AddComponent<engine::Button>();
    LogCapture log;
    // maxValue is raised to 10 before value is set, so 4 here and 7 later lie within the range.
    // The second click listener fails on purpose, and Click must still return true with the first
    // listener's count kept.
    Run(R"LUA(
        local ui = SceneObject.Find("Ui")
        local text, slider, button = ui:GetComponent("Text"), ui:GetComponent("Slider"), ui:GetComponent("Button")
        text.text = "score 10"
        text.color = { r = 1, g = 0, b = 0, a = 1 }
        slider.maxValue = 10
        VALUES = {}
        slider:AddValueChangedListener(function(v) VALUES[#VALUES + 1] = v end)
        slider.value = 4
        CLICKS = 0
        ID = button:AddClickListener(function() CLICKS = CLICKS + 1 end)
        button:AddClickListener(function() error("listener failed") end)
        assert(button:Click())
    )LUA");
    EXPECT_EQ(text->GetText(), "score 10");
    EXPECT_EQ(text->color.g, 0.0f);
    EXPECT_EQ(Eval("VALUES[1]"), "4");
    EXPECT_TRUE(button->Click());  // listeners keep their script functions
    // One click came from the script and one from native code. A failing listener beside it stops
    // neither.
    EXPECT_EQ(Eval("CLICKS"), "2");
    EXPECT_TRUE(log.Contains("listener failed", engine::LogLevel::eError));
    Run("SceneObject.Find('Ui'):GetComponent('Button'):RemoveClickListener(ID)");
    button->Click();
    EXPECT_EQ(Eval("CLICKS"), "2");
    slider->SetValue(7);
    // Removing the click listener leaves the slider's listener in place: a native SetValue still
    // reaches the script as the second entry.
    EXPECT_EQ(Eval("#VALUES .. ':' .. VALUES[2]"), "2:7");
}

}  // namespace kestrel::test
