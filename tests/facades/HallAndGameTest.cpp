// The hall and a game side by side: two script machines, each reading only its own scripts,
// talking over the one bus (P2G 23, G2P 24) and through GlobalShare.
#include <gtest/gtest.h>

#include "boot/AppConst.h"
#include "boot/GlobalShare.h"
#include "engine/BundleFile.h"
#include "engine/NetworkReachability.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/ManagerName.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaManager.h"
#include "scripting/Util.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"
#include "support/BundleFixtures.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

// The results are kept in globals so that the test can read them later with Eval. The handler on
// 24 joins the reply and the sender's module tag with a slash.
const char* kHallMain = R"LUA(
local common = require "Logic.Common"
SEEN = { type = CurAppType, common = common.who }
REPLIES = {}
EventManager.Inst:_Register(24, function(args) REPLIES[#REPLIES + 1] = args[1] .. "/" .. args[2] end)
function Main() end
)LUA";

// Requires the same module name as the hall script, so the value of who tells which app's file was
// loaded. The handler on 23 answers on 24 from inside the call, and its require runs in the game's
// own machine.
const char* kGameMain = R"LUA(
local common = require "Logic.Common"
SEEN = { type = CurAppType, common = common.who, arg = GlobalShare.smallGameStartArg }
EventManager.Inst:_Register(23, function(args)
    EventManager.Inst:Send(24, "game got " .. args[1], require("Logic.Common").who)
end)
function Main() end
)LUA";

class HallAndGameTest : public test::ShellFixture {
protected:
    void TearDown() override {
        // A static setting that the bundle pass switches on, put back so that later tests read
        // scripts from folders.
        AppConst::LuaBundleMode = false;
        ShellFixture::TearDown();
    }
    // The app's scripts, in its lua folder or in its script bundle.
    void WriteScripts(const std::string& app, const std::string& ext, const std::string& main, const std::string& who,
                      bool bBundle) {
        const std::string dir = AppFacade::GetDataPathByGameName(app);
        test::WriteMinimalResources(dir, ext);
        const std::string common = "return { who = '" + who + "' }";
        if (bBundle) {
            engine::BundleBuilder b;
            // In a bundle the folder separator becomes an underscore: BaseLogic/Main.lua is stored
            // as BaseLogic_Main.lua.bytes.
            b.AddTextAsset("BaseLogic_Main.lua.bytes", main);
            b.AddTextAsset("Logic_Common.lua.bytes", common);
            test::WriteFileBytes(dir + "lua" + ext, b.Build());
        } else {
            test::WriteFileBytes(dir + "lua/BaseLogic/Main.lua", main);
            test::WriteFileBytes(dir + "lua/Logic/Common.lua", common);
        }
    }
    // Waits up to 30 frames for the slot's machine to run. A missing facade or manager leaves the
    // condition false, so it fails as a check rather than a crash. ASSERT cannot be used in a
    // function that returns a value, so callers test the result themselves.
    AppFacade::Ptr Running(FaceType type) {
        auto f = AppFacade::PeekApp(type);
        EXPECT_TRUE(f);
        auto* lua = f ? f->GetManager<LuaManager>(ManagerName::Lua) : nullptr;
        EXPECT_TRUE(E().RunUntil([&] { return lua && lua->IsRunning(); }, 30));
        return f;
    }
    static void Run(const AppFacade::Ptr& f, const std::string& chunk) {
        f->GetManager<LuaManager>(ManagerName::Lua)->GetLuaState()->DoString(chunk, "=test");
    }
    // Takes one Lua expression, as it is placed inside tostring(); statements have to be wrapped
    // in a function that is called at once.
    static std::string Eval(const AppFacade::Ptr& f, const std::string& expr) {
        lua::LuaState* s = f->GetManager<LuaManager>(ManagerName::Lua)->GetLuaState();
        s->DoString("__EVAL = tostring(" + expr + ")", "=eval");
        lua_getglobal(s->L(), "__EVAL");
        // Copied before the pop, because Lua guarantees the returned pointer only while the value
        // is on the stack.
        std::string out = lua_tostring(s->L(), -1) ? lua_tostring(s->L(), -1) : "";
        lua_pop(s->L(), 1);
        return out;
    }
};

TEST_F(HallAndGameTest, EachMachineReadsItsOwnScriptsAndTheyTalkOverTheBus) {
    for (bool bBundle : {false, true}) {
        SCOPED_TRACE(bBundle ? "bundle mode" : "folder mode");
        RestartShell();
        AppConst::PlatGameName = "hall";
        AppConst::LuaBundleMode = bBundle;
        WriteScripts("hall", AppConst::PlatExNm, kHallMain, "hall", bBundle);
        WriteScripts("fish", AppConst::GameExNm, kGameMain, "game", bBundle);

        AppFacade::GetApp(FaceType::ePlat)->StartUp("");
        auto hall = Running(FaceType::ePlat);
        ASSERT_TRUE(hall);
        // Set before StartGame because the game's main script reads it while loading; a later
        // change would not reach SEEN.arg.
        GlobalShare::smallGameStartArg = "room 7";
        Util::StartGame("fish");
        auto game = Running(FaceType::eGame);
        ASSERT_TRUE(game);

        EXPECT_EQ(Eval(hall, "SEEN.type"), "0");
        EXPECT_EQ(Eval(game, "SEEN.type"), "1");
        EXPECT_EQ(Eval(game, "SEEN.common"), "game");
        EXPECT_EQ(Eval(game, "SEEN.arg"), "room 7");
        // A module of the same name loaded by the hall after the game started is the hall's.
        EXPECT_EQ(Eval(hall, "(function() package.loaded['Logic.Common'] = nil; return require('Logic.Common').who end)()"),
                  "hall");

        // hall -> game on P2G, game -> hall on G2P
        Run(hall, "EventManager.Inst:Send(23, 'hello')");
        // No frame runs between sending and checking, so the whole exchange happens inside the one
        // Send: 23 with "hello" reaches the game, which sends 24 with "game got hello" and "game",
        // and the hall stores them joined.
        EXPECT_EQ(Eval(hall, "table.concat(REPLIES, ',')"), "game got hello/game");

        Util::QuitGame();
        E().RunFrames(1);
        Run(hall, "EventManager.Inst:Send(23, 'anyone?')");  // the game's machine is closed
        // The count is still the one from the first exchange, so nobody answered the second
        // message.
        EXPECT_EQ(Eval(hall, "#REPLIES"), "1");
        EXPECT_EQ(Eval(hall, "(function() package.loaded['Logic.Common'] = nil; return require('Logic.Common').who end)()"),
                  "hall");
        AppFacade::ClearAll();
        // Lets the roots cleared above be destroyed before the next pass restarts the shell in the
        // other mode.
        E().RunFrames(1);
    }
}

TEST_F(HallAndGameTest, AHallScriptCanRestartTheShellFromInsideABusHandler) {
    // Written before the restart so that the package configuration is in place for this boot and
    // for the one the script causes.
    WritePackageFile("Resources/config.json", R"({"ver":1,"PlatName":"hall","delay":0,"offnet":1})");
    RestartShell();
    engine::Reachability::SetOverride(engine::NetworkReachability::eNotReachable);
    AppConst::PlatGameName = "hall";
    // The added handler goes on to set RESTARTED after calling Restart, so its machine has to
    // outlive the call and may close only once the handler has returned.
    WriteScripts("hall", AppConst::PlatExNm, std::string(kHallMain) + R"LUA(
EventManager.Inst:_Register(300, function(args) Kestrel.Util.Restart(); RESTARTED = true end)
)LUA", "hall", false);
    AppFacade::GetApp(FaceType::ePlat)->StartUp("");
    auto hall = Running(FaceType::ePlat);
    ASSERT_TRUE(hall);
    EXPECT_NO_THROW(EventManager::Inst().Send(300, EventArgs{}));  // the handler's VM closes under it
    // The slot and the handler list are already empty when Send returns; only the destruction of
    // the old machine is left to the next frame.
    EXPECT_EQ(AppFacade::PeekApp(FaceType::ePlat), nullptr);
    EXPECT_EQ(EventManager::Inst().HandlerCount(300), 0u);
    E().RunFrames(3);  // the old machine goes with the next frame; the new boot starts a new hall
    EXPECT_NE(AppFacade::PeekApp(FaceType::ePlat), nullptr);
    // The old facade's pointer is still held for this comparison, which shows that the slot was
    // filled with a new facade.
    EXPECT_NE(AppFacade::PeekApp(FaceType::ePlat), hall);
    EXPECT_TRUE(E().GetScene().Find("/GameManager"));
    // This fixture's TearDown does not touch the override, so the test takes it back itself.
    engine::Reachability::SetOverride(std::nullopt);
}

}  // namespace
}  // namespace kestrel
