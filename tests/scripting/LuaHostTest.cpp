// The Lua host of a facade: the VM's creation and start, the script contract, script
// behaviours, triggers and the event bus seen from real scripts.
#include <gtest/gtest.h>

#include "boot/AppConst.h"
#include "boot/GlobalShare.h"
#include "boot/ShellError.h"
#include "engine/BundleFile.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/EventManager.h"
#include "facades/ManagerName.h"
#include "resources/LuaLoader.h"
#include "resources/ResUtil.h"
#include "scripting/AnimLuaCb.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEventTrigger.h"
#include "scripting/LuaManager.h"
#include "lua/LuaLooper.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"
#include "resources/ResourceManager.h"
#include "support/BundleFixtures.h"
#include "support/ShellFixture.h"

namespace kestrel::test {

namespace {

// Shared by the tests: the contract globals and a recorder of what the scripts saw.
const char* kMainPrelude = R"LUA(
SEEN_APP_TYPE = CurAppType
CALLS = {}
function Note(s) CALLS[#CALLS + 1] = s end
mod = { sum = function(a, b) return a + b, a * b end, fail = function() error("fn failed") end }
TABLES = {}
function NewMonoLuaObj(name, go)
    local t = BEHAVIOURS and BEHAVIOURS[name] or {}
    t.go = go
    TABLES[name] = t
    return t
end
)LUA";

// Runs real facades on scripts written into a temporary data folder. A test first writes the
// scripts, then starts the facade, then looks inside its VM with Eval and Run. Several facades can
// be started in one test, so these helpers take the facade as an argument and share no current VM.
class LuaHost : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The folder a hall reads its scripts from follows this name, so it must match the "hall"
        // that the tests pass to WriteScript.
        AppConst::PlatGameName = "hall";
    }
    // Writes <data>/<name>/lua/<file>.
    void WriteScript(const std::string& app, const std::string& file, const std::string& text) {
        WriteFileBytes(m_data / app / "lua" / file, text);
    }
    // Brings up one facade and waits until its resources are loaded. An empty name means the
    // facade's own GameName. A script failure does not stop it from returning, which the
    // failing-start test relies on.
    AppFacade::Ptr Start(FaceType type, const std::string& name = "") {
        auto f = AppFacade::GetApp(type);
        // The facade's resource initialisation (manifest, index) comes before its scripts: it
        // reads the installed files over a few frames.
        test::WriteMinimalResources(AppFacade::GetDataPathByGameName(name.empty() ? f->GameName() : name),
                                    f->PackExtName());
        f->StartUp(name);
        auto* res = f->GetManager<ResourceManager>(ManagerName::Resource);
        // StartUp returns before the manifest is there, so frames are run until it appears, within
        // the given limit. Checking the scripts straight after StartUp would be too early.
        E().RunUntil([&] { return res->Manifest() != nullptr; }, 20);
        return f;
    }
    static LuaManager* Lua(const AppFacade::Ptr& f) { return f->GetManager<LuaManager>(ManagerName::Lua); }
    // Puts the value through tostring into a global and reads it from the stack, so numbers,
    // booleans and nil can all be compared as text. An expression with several values keeps only
    // the first. Errors in the expression leave DoString as an exception.
    std::string Eval(const AppFacade::Ptr& f, const std::string& expr) {
        lua::LuaState* s = Lua(f)->GetLuaState();
        s->DoString("__EVAL = tostring(" + expr + ")", "=eval");
        lua_getglobal(s->L(), "__EVAL");
        std::string out = lua_tostring(s->L(), -1) ? lua_tostring(s->L(), -1) : "";
        // Takes the value off again so that repeated calls leave the Lua stack as they found it.
        lua_pop(s->L(), 1);
        return out;
    }
    void Run(const AppFacade::Ptr& f, const std::string& chunk) { Lua(f)->GetLuaState()->DoString(chunk, "=test"); }
    // A started hall whose Main.lua is the contract prelude plus `extra`.
    AppFacade::Ptr StartHall(const std::string& extra = "function Main() Note('Main') end") {
        // The prelude comes first because the extra text may call Note or use BEHAVIOURS through
        // NewMonoLuaObj. A replacement for `extra` has to define Main itself, or the check for a
        // running VM below fails.
        WriteScript("hall", "BaseLogic/Main.lua", std::string(kMainPrelude) + extra);
        auto f = Start(FaceType::ePlat);
        EXPECT_TRUE(Lua(f)->IsRunning());
        return f;
    }
    // A scene object linked to the facade, as PanelManager makes them.
    engine::SceneObject* LinkedObject(const AppFacade::Ptr& f, const std::string& name) {
        auto o = engine::SceneObject::Create(name);
        // The wrapper must be in place before a LuaBehaviour is added: the behaviour reaches its
        // VM through it and stays inert without it.
        o->AddComponent<AppFacadeWrapper>()->appFacade = f;
        return o.Get();
    }
};

}  // namespace

TEST_F(LuaHost, FolderModeRunsMainAfterTheEntryFileWithCurAppTypeSetFirst) {
    // The local require runs while the file loads, Main only afterwards, so the order of the notes
    // tells the two phases apart.
    WriteScript("fish", "BaseLogic/Main.lua", std::string(kMainPrelude) + R"LUA(
        local helper = require "Logic.Helper"
        Note("file:" .. helper.name)
        function Main() Note("Main") end
    )LUA");
    WriteScript("fish", "Logic/Helper.lua", "return { name = 'helper' }");
    auto game = Start(FaceType::eGame, "fish");
    LuaManager* lua = Lua(game);
    ASSERT_TRUE(lua->IsRunning());
    // SEEN_APP_TYPE was copied in the first line of the entry file. Had CurAppType been set after
    // loading, it would be nil here.
    EXPECT_EQ(Eval(game, "SEEN_APP_TYPE"), "1");
    EXPECT_EQ(Eval(game, "table.concat(CALLS, ',')"), "file:helper,Main");
    EXPECT_EQ(Eval(game, "Kestrel.AppConst.LuaBundleMode"), "false");
    // the driver raises the frame events from now on
    ASSERT_NE(game->PeekAppGameManager()->GetComponent<lua::LuaLooper>(), nullptr);
    // The count starts at 0 after the VM is up, so three frames give exactly 3: one UpdateBeat per
    // frame.
    Run(game, "FRAMES = 0; UpdateBeat:Add(function() FRAMES = FRAMES + 1 end)");
    E().RunFrames(3);
    EXPECT_EQ(Eval(game, "FRAMES"), "3");

    // the hall beside it has its own VM that sees 0
    WriteScript("hall", "BaseLogic/Main.lua", std::string(kMainPrelude) + "function Main() end");
    // The game keeps running meanwhile. With a shared VM the hall's prelude would overwrite
    // SEEN_APP_TYPE for both.
    auto hall = Start(FaceType::ePlat);
    EXPECT_EQ(Eval(hall, "SEEN_APP_TYPE"), "0");
    EXPECT_NE(Lua(hall)->GetLuaState(), Lua(game)->GetLuaState());
}

TEST_F(LuaHost, AFailingStartStopsBeforeTheDriverAttaches) {
    // The four ways a start can fail, from latest to earliest: Main raises an error, the file
    // raises one while loading, the file defines no Main, and there is no file at all.
    struct Case {
        const char* main;
        const char* logged;
    } cases[] = {
        {"function Main() error('main exploded') end", "main exploded"},
        {"error('file exploded')", "file exploded"},
        {"-- no Main here", "Lua function Main not exists"},
        {nullptr, "cannot open BaseLogic/Main.lua"},
    };
    for (auto& c : cases) {
        // Facades keep their started state, so the shell is made anew for each case. The game name
        // is set again since SetUp ran only once for the whole loop.
        RestartShell();
        AppConst::PlatGameName = "hall";
        if (c.main) WriteScript("hall", "BaseLogic/Main.lua", c.main);
        // Must exist before Start, as the message is logged during it.
        LogRecorder log;
        auto hall = Start(FaceType::ePlat);
        // Started and running are separate states: the start was attempted, so the first is true,
        // but the VM never got past Main. Without a looper no frame event would reach the broken
        // scripts.
        EXPECT_TRUE(Lua(hall)->IsStarted());
        EXPECT_FALSE(Lua(hall)->IsRunning()) << c.logged;
        EXPECT_EQ(hall->PeekAppGameManager()->GetComponent<lua::LuaLooper>(), nullptr) << c.logged;
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        std::error_code ec;
        // Clears the script of this case. The last one writes none and would otherwise find the
        // entry file of the case before it.
        std::filesystem::remove_all(m_data / "hall", ec);
    }
}

TEST_F(LuaHost, CallFunctionByDottedNameDoFileByPathAndClose) {
    auto hall = StartHall();
    LuaManager* lua = Lua(hall);
    // The dotted name is followed through the global table mod. Both return values come back in
    // order: 3 + 4 = 7 and 3 * 4 = 12.
    auto r = lua->CallFunction("mod.sum", {lua::LuaValue(3), lua::LuaValue(4)});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].AsNumber(), 7);
    EXPECT_EQ((*r)[1].AsNumber(), 12);
    LogRecorder log;
    // A missing function and a failing one are reported differently: the first is logged and gives
    // an empty optional, the second throws LuaError to the caller.
    EXPECT_FALSE(lua->CallFunction("mod.nope", {}).has_value());
    EXPECT_TRUE(log.Contains("Lua function mod.nope not exists"));
    EXPECT_THROW(lua->CallFunction("mod.fail", {}), lua::LuaError);
    // from the scripts: a list in, a list out
    EXPECT_EQ(Eval(hall, "Kestrel.LuaHelper.GetPanelManager(0) ~= nil"), "true");

    // by full path, scrambled with the script set when extLuaSec is on
    std::string plain = "BY_PATH = 'ran'";
    // Encodes the string in place, so the file written next no longer holds readable Lua.
    ResUtil::_simpleEnc(plain);
    WriteFileBytes(m_root / "scrambled.lua", plain);
    // The switch is on for this one call only. bad.lua below is plain text and has to be read with
    // it off.
    AppConst::extLuaSec = true;
    lua->DoFileByPath((m_root / "scrambled.lua").string());
    AppConst::extLuaSec = false;
    EXPECT_EQ(Eval(hall, "BY_PATH"), "ran");
    WriteFileBytes(m_root / "bad.lua", "error('by path failed')");
    try {
        lua->DoFileByPath((m_root / "bad.lua").string());
        ADD_FAILURE() << "no error";
    } catch (const lua::LuaError& e) {
        // The chunk is named "main" whatever the file is called, so the path does not appear in
        // the error position.
        EXPECT_NE(std::string(e.what()).find("[string \"main\"]:1: by path failed"), std::string::npos) << e.what();
    }
    // A missing file is only logged, unlike an error inside a file that was found.
    lua->DoFileByPath((m_root / "missing.lua").string());
    EXPECT_TRUE(log.Contains("DoFileByPath not Path: " + (m_root / "missing.lua").string()));

    // closing from inside a script call: the running code finishes, the VM goes next frame
    Run(hall, R"LUA(
        coroutine.start(function() WaitForSeconds(0.01); NEVER = true end)
        local mgr = Kestrel.LuaHelper.GetComponent(SceneObject.Find("AppGameManager"), "LuaManager")
        mgr:Close()
        AFTER_CLOSE = { "still running" }
        collectgarbage()
    )LUA");
    // Close called from a script detaches the state at once, so lookups and calls from native code
    // already find none, while the chunk that called it could still run to its end.
    EXPECT_EQ(lua->GetLuaState(), nullptr);
    EXPECT_FALSE(lua->CallFunction("mod.sum", {}).has_value());
    // The looper goes with the next frame; taking it away during the script call would remove the
    // VM under running code.
    E().RunFrames(1);
    EXPECT_EQ(hall->PeekAppGameManager()->GetComponent<lua::LuaLooper>(), nullptr);
}

TEST_F(LuaHost, ScriptsReachTheShellClasses) {
    auto hall = StartHall();
    // Walks the bound shell classes in one chunk, where a failed assert ends the test as an error
    // from Run. Some values are worked out: mod.sum on 2 and 5 gives 7 and 10, two bytes copied to
    // offset 1 of four leave a zero on either side, and a 2 x 1 texture with 4 bytes a pixel takes
    // 8 bytes.
    Run(hall, R"LUA(
        local lm = Kestrel.LuaHelper.GetPanelManager(0)
        assert(lm ~= nil and lm:Equals(Kestrel.LuaHelper.GetPanelManager(0)))
        assert(Kestrel.LuaHelper.GetType("LuaManager") == Kestrel.LuaManager)
        assert(Kestrel.LuaHelper.GetType("SceneObject") == nil and Kestrel.LuaHelper.GetEngineType("SceneObject") == SceneObject)
        assert(Kestrel.LuaHelper.GetType("Nope") == nil)
        local res = Kestrel.LuaHelper.GetResManager(0)
        assert(res ~= nil and res:GetResInfo(123456) == nil and Kestrel.LuaHelper.GetResManager(7) == nil)
        local root = SceneObject.Find("AppGameManager")
        local mgr = Kestrel.LuaHelper.GetComponent(root, "LuaManager")
        assert(mgr:GetLuaState() ~= nil and root:GetComponent("Manager") ~= nil)
        local r = mgr:CallFunction("mod.sum", { 2, 5 })
        assert(r[1] == 7 and r[2] == 10)
        -- AppConst: read-only names refuse assignment, the others change the shell's value
        assert(Kestrel.AppConst.AbAssetsIds == "AbAssetsId.txt")
        assert(not pcall(function() Kestrel.AppConst.AbAssetsIds = "x" end))
        Kestrel.AppConst.bAbAsyncLoad = true
        GlobalShare.ext1 = "shared"
        assert(Kestrel.AppConst.PlatExNm == "_plat.abpack" and Kestrel.AppConst.CodeVer == 60)
        assert(MiscCTool.bFormat == true)
        assert(MiscCTool.CopyToBytes(MiscCTool.GenBytes(4), 1, "ab", 2) == "\0ab\0")
        assert(MiscCTool.GetPlatWebDirName(" HallTC ") == "hall")
        local tex = MiscCTool.CreateTexture(2, 1, 4, false)
        assert(tex.width == 2 and tex.height == 1)
        MiscCTool.Tex32Apply(tex, string.rep("\255", 8))
    )LUA");
    // The script's assignments must arrive in the native statics and not in a copy held by the VM.
    EXPECT_TRUE(AppConst::bAbAsyncLoad);
    EXPECT_EQ(GlobalShare::ext1, "shared");
    // Static state outlives the test, so the text is cleared for those that follow.
    GlobalShare::ext1 = "";
}

TEST_F(LuaHost, BusHandlersFromScripts) {
    auto hall = StartHall(R"LUA(
        function Main()
            GOT = {}
            HANDLER = function(args) GOT[#GOT + 1] = table.concat(args, "|", 1, 3) .. "#" .. #args end
            EventManager.Inst:_Register(40, HANDLER)
            EventManager.Inst:_Register(40, HANDLER)   -- once only
            local obj = { tag = "obj" }
            EventManager.Inst:_Register(41, function(self, args) GOT[#GOT + 1] = self.tag .. ":" .. args[1] end, obj)
        end
    )LUA");
    // HANDLER was registered twice, yet one Send must leave a single entry. The "#3" at its end
    // shows that the list handed over has a length of exactly 3.
    EventManager::Inst().Send(40, EventArgs{"a", 2, 3.5});
    EXPECT_EQ(Eval(hall, "table.concat(GOT, ',')"), "a|2|3.5#3");
    // the scripts' Send gathers the values after the id
    EventRecorder rec(42);
    // The second and third sends go back into the same VM that is sending, so the bus must cope
    // with a script calling native code that calls a script.
    Run(hall, "EventManager.Inst:Send(42, 'x', 7, true); EventManager.Inst:Send(40, 'b', 'c', 'd'); EventManager.Inst:Send(41, 'v')");
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], (EventArgs{"x", 7, true}));
    // A handler registered with an object gets that object before the argument list, which is how
    // "obj:v" comes about; HANDLER, without one, gets the list alone.
    EXPECT_EQ(Eval(hall, "table.concat(GOT, ',')"), "a|2|3.5#3,b|c|d#3,obj:v");
    Run(hall, "EventManager.Inst:UnRegister(40, HANDLER)");
    // Unregistering matches by the function value, so the script has to keep the very function it
    // registered. A new function with the same body would not be found.
    EXPECT_EQ(EventManager::Inst().HandlerCount(40), 0u);
    // a handler's error reaches the sender
    Run(hall, "EventManager.Inst:_Register(43, function() error('handler failed') end)");
    // Send does not swallow the failure: the native sender has to be ready to catch it.
    try {
        EventManager::Inst().Send(43, EventArgs{});
        ADD_FAILURE() << "no error";
    } catch (const lua::LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("handler failed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("stack traceback"), std::string::npos) << e.what();
    }
    // The same error seen from a script sender arrives as an ordinary Lua error that pcall can
    // catch.
    EXPECT_NE(Eval(hall, "select(2, pcall(function() EventManager.Inst:Send(43) end))").find("handler failed"), std::string::npos);
}

TEST_F(LuaHost, BehaviourHandlersAreBoundOnceAfterAwake) {
    auto hall = StartHall(R"LUA(
        function Main()
            BEHAVIOURS = {
                Plain = { Start = 5 },                                   -- not a function: no start
                Full = {
                    Awake = function(t) Note("Awake:" .. tostring(t.Update == nil)); t.Update = function(t) Note("Update") end end,
                    Start = function(t) Note("Start") end,
                    OnEnable = function(t) Note("OnEnable") end,
                    OnDisable = function(t) Note("OnDisable") end,
                    LateUpdate = function(t) Note("Late") end,
                    OnTriggerEnter = function(t, other) Note("TriggerEnter:" .. other.gameObject.name) end,
                    OnCollisionStay = function(t, other) Note("CollisionStay:" .. other.gameObject.name) end,
                    OnApplicationFocus = function(t, x) Note("Focus:" .. tostring(x)) end,
                    OnApplicationPause = function(t, x) Note("Pause:" .. tostring(x)) end,
                    OnLuaAnimCb = function(t, p) Note("Anim:" .. p) end,
                    OnLuaAnimCbEx = function(t, caller, p) Note("AnimEx:" .. caller.name .. ":" .. p) end,
                    OnDestroy = function(t) Note("OnDestroy") end,
                },
            }
        end
    )LUA");
    Run(hall, "CALLS = {}");
    // The object's name picks its table from BEHAVIOURS in the prelude's factory, so it must be
    // spelled like the key.
    engine::SceneObject* full = LinkedObject(hall, "Full");
    auto* lb = full->AddComponent<LuaBehaviour>();
    ASSERT_TRUE(lb->GetChunk());
    EXPECT_EQ(Eval(hall, "TABLES.Full.go.name"), "Full");
    Run(hall, "TABLES.Full.FixedUpdate = function() Note('late-added') end");  // never bound
    // Awake adds Update to its own table, and Update still runs, so handlers are looked up after
    // Awake. Two ticks show that Start comes once and the update pair each time.
    E().Tick(1.0 / 30);
    E().Tick(1.0 / 30);
    EXPECT_EQ(Eval(hall, "table.concat(CALLS, ',')"), "Awake:true,OnEnable,Start,Update,Late,Update,Late");

    Run(hall, "CALLS = {}");
    auto other = engine::SceneObject::Create("Rock");
    // A bare Behaviour is enough as the other part, since the handlers read only its gameObject's
    // name.
    auto* rockPart = other->AddComponent<engine::Behaviour>();
    lb->OnTriggerEnter(rockPart);
    lb->OnCollisionStay(rockPart);
    lb->OnTriggerExit(rockPart);  // no handler: ignored
    // The handlers are called with the table alone. Their second parameter therefore reads nil,
    // and a script can't tell from it whether focus was gained or lost.
    E().SetFocused(false);
    E().SetPaused(true);
    // The animation callback sits on a child, yet its events end up in the table of the behaviour
    // on the parent.
    auto child = engine::SceneObject::Create("Wing", full);
    auto* anim = child->AddComponent<AnimLuaCb>();
    E().RunFrames(0);
    // Start is called by hand because no frame runs in this stretch. A frame would add Update and
    // Late notes and spoil the exact list compared below.
    anim->Start();
    anim->OnLuaAnimCb("fly");
    anim->OnLuaAnimCbEx("land");
    full->SetActive(false);
    EXPECT_EQ(Eval(hall, "table.concat(CALLS, ',')"),
              "TriggerEnter:Rock,CollisionStay:Rock,Focus:nil,Pause:nil,Anim:fly,AnimEx:Wing:land,OnDisable");
    Run(hall, "CALLS = {}; GO = TABLES.Full.go");
    // The object is already inactive, so OnDisable was noted before and only OnDestroy may follow.
    // The script keeps its own reference in GO to look at the dead object afterwards.
    engine::Destroy(full);
    E().RunFrames(1);
    EXPECT_EQ(Eval(hall, "table.concat(CALLS, ',')"), "OnDestroy");
    EXPECT_EQ(Eval(hall, "GO:Equals(nil)"), "true");  // a destroyed object reads as nil

    // a table whose Start is a number and that has no Update: no script call per frame
    engine::SceneObject* plain = LinkedObject(hall, "Plain");
    // Its Start is the number 5, which must be treated as absent and not called.
    plain->AddComponent<LuaBehaviour>();
    // count every script call except the driver raising the (empty) frame event tables
    Run(hall, R"LUA(
        UpdateBeat.list = {}; LateUpdateBeat.list = {}; FixedUpdateBeat.list = {}
        HOOKED = 0
        local raise = getmetatable(UpdateBeat).__call
        debug.sethook(function() if debug.getinfo(2, "f").func ~= raise then HOOKED = HOOKED + 1 end end, "c")
    )LUA");
    // Five idle frames: a behaviour that called into Lua merely to find no handler would raise the
    // hook's count.
    E().RunFrames(5);
    Run(hall, "HOOKED_AFTER = HOOKED; debug.sethook()");
    EXPECT_EQ(Eval(hall, "HOOKED_AFTER"), "1");  // only the call of this stopping chunk itself
}

TEST_F(LuaHost, BehaviourErrorsEndOneCallAndInertWithoutFactory) {
    auto hall = StartHall(R"LUA(
        function Main()
            N = 0
            BEHAVIOURS = { Flaky = { Update = function(t) N = N + 1; if N == 1 then error("first update fails") end end } }
        end
    )LUA");
    LogRecorder log;
    EventRecorder exceptions(25);
    // N goes up before the error is raised, so it counts the calls and not the successes. Three
    // frames give 3, which shows that the failed first call did not switch the handler off.
    LinkedObject(hall, "Flaky")->AddComponent<LuaBehaviour>();
    E().RunFrames(3);
    EXPECT_EQ(Eval(hall, "N"), "3");
    EXPECT_TRUE(log.Contains("first update fails"));
    // the scripts' Exception handlers get the error with its Lua traceback
    ASSERT_EQ(exceptions.calls.size(), 1u);
    std::string trace = exceptions.calls[0][0].ToText();
    EXPECT_NE(trace.find("first update fails"), std::string::npos) << trace;
    EXPECT_NE(trace.find("stack traceback"), std::string::npos) << trace;

    // Removes the factory that turns an object into a script table. The component can still be
    // added, but it logs the missing function and has no chunk.
    Run(hall, "NewMonoLuaObj = nil");
    auto* inert = LinkedObject(hall, "Inert")->AddComponent<LuaBehaviour>();
    EXPECT_FALSE(inert->GetChunk());
    EXPECT_TRUE(log.Contains("Lua function NewMonoLuaObj not exists"));
    // no facade link: inert too
    auto* unlinked = engine::SceneObject::Create("Unlinked")->AddComponent<LuaBehaviour>();
    EXPECT_FALSE(unlinked->GetChunk());
    E().RunFrames(1);
}

TEST_F(LuaHost, EventTriggerArgumentShapes) {
    auto hall = StartHall();
    // Added with neither function nor chunk, so the script can go through the states one by one.
    auto* trigger = LinkedObject(hall, "Button")->AddComponent<LuaEventTrigger>();
    Run(hall, R"LUA(
        TRIG = SceneObject.Find("Button"):GetComponent("LuaEventTrigger")
        SHAPES = {}
        local function record(...)
            local n, parts = select("#", ...), {}
            for i = 1, n do
                local v = select(i, ...)
                parts[i] = v == TRIG and "trigger" or (type(v) == "table" and "chunk:" .. v.name) or tostring(v)
            end
            SHAPES[#SHAPES + 1] = table.concat(parts, " ")
        end
        TRIG:TriggerInt(1)                 -- no function: nothing
        TRIG:SetLuaCbFunc(record)
        TRIG:TriggerInt(7)
        TRIG:SetLuaChunk({ name = "panel" })
        TRIG:TriggerString("go")
    )LUA");
    // The arguments grow with what is set: no function means no call, a function alone gets
    // trigger and value, and a chunk is put in front of both. A native call gives the same shape
    // as one from the script.
    trigger->TriggerInt(8);
    EXPECT_EQ(Eval(hall, "table.concat(SHAPES, ',')"), "trigger 7,chunk:panel trigger go,chunk:panel trigger 8");
}

TEST_F(LuaHost, BundleModeReadsTheScriptsFromTheMountedScriptBundle) {
    // Has to be set before the facade starts, since the start decides where the scripts are read
    // from.
    AppConst::LuaBundleMode = true;
    engine::BundleBuilder bundle;
    // Inside the bundle a script's path is flattened: BaseLogic/Main.lua becomes
    // BaseLogic_Main.lua.bytes. The scripts still ask for "Logic.Helper" and need not know which
    // mode is on.
    bundle.AddTextAsset("BaseLogic_Main.lua.bytes", std::string(kMainPrelude) + R"LUA(
        Note("bundle:" .. require("Logic.Helper").name)
        function Main() Note("Main") end
    )LUA");
    bundle.AddTextAsset("Logic_Helper.lua.bytes", "return { name = 'from bundle' }");
    WriteFileBytes(m_data / "hall" / "lua_plat.abpack", bundle.Build());
    // a folder copy that must not be read
    WriteScript("hall", "BaseLogic/Main.lua", "error('read from the folder')");
    // If the folder were read, the decoy would raise its error and the hall would not be running.
    auto hall = Start(FaceType::ePlat);
    ASSERT_TRUE(Lua(hall)->IsRunning());
    EXPECT_EQ(Eval(hall, "table.concat(CALLS, ',')"), "bundle:from bundle,Main");
    // The mode is static, so it is set back to folder reading for the tests that follow.
    AppConst::LuaBundleMode = false;
}

}  // namespace kestrel::test
