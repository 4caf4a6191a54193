/*
 * Tests how panels are made from bundled prefabs and how Lua scripts are found in bundles or
 * folders. Both fixtures write small bundles to disk and let the real loading code open them. A
 * first load finishes some frames later, so tests run the engine until the callback arrives, while
 * an already open bundle answers inside the call; several checks depend on that difference. Bundle
 * mode and the search paths are process-wide, so they are set before a loader is used.
 */
#include <gtest/gtest.h>

#include "ResourceTestFixture.h"
#include "engine/Prefab.h"
#include "facades/ManagerName.h"
#include "resources/LuaLoader.h"
#include "resources/PanelManager.h"

namespace kestrel {
namespace {

using test::LogRecorder;

class PanelManagerTest : public test::ResourceTest {
protected:
    // Files come before Initialize, which reads the manifest and index. An index line is
    // id|bundle|asset|type: id 1 is a usable prefab, id 2 a text asset from the same bundle that
    // no panel can be made of.
    void SetUp() override {
        ResourceTest::SetUp();
        m_facade->AddManager<PanelManager>(ManagerName::Panel);
        m_panels = m_facade->GetManager<PanelManager>(ManagerName::Panel);
        engine::BundleBuilder b;
        b.AddPrefab("LoginPanel", test::PrefabJson("Root"));
        b.AddTextAsset("notes", "not a prefab");
        WriteRaw("ui/login_plat.abpack", b.Build());
        WriteManifest({{"ui/login_plat.abpack", {}}});
        WriteIndex("1|ui/login_plat|LoginPanel|GameObject\n2|ui/login_plat|notes|TextAsset\n");
        ASSERT_TRUE(Initialize());
        // The asset name as the index gives it decides the object's name.
        const_cast<ResInfo*>(m_res->GetResInfo(1))->Name = "LoginPanel";
    }
    // What the callback received. The call counter tells "not called" apart from "called with
    // null" and shows a double call.
    struct Made {
        engine::SceneObject* panel = nullptr;
        int id = 0;
        engine::Component* behaviour = nullptr;
        int calls = 0;
    };
    // The callback holds a reference to m, so the Made object must outlive the load that may still
    // be running.
    PanelManager::PanelFunc Recorder(Made& m) {
        return [&m](engine::SceneObject* p, int id, engine::Component* b) {
            m.panel = p;
            m.id = id;
            m.behaviour = b;
            ++m.calls;
        };
    }
    PanelManager* m_panels = nullptr;
};

// Takes the text after the last slash, cuts it at its last dot and trims blanks.
// "a.b/Login.Panel.x" gives "Login.Panel.x", then "Login.Panel". A dot in first place is not a
// cut, or ".LoginPanel" would become empty.
TEST(PanelObjectNameTest, LastSegmentUpToItsLastDot) {
    struct Case {
        const char* asset;
        const char* name;
    };
    const Case cases[] = {
        {"ui/panels/LoginPanel.ui", "LoginPanel"},
        {"ui/panels/LoginPanel", "LoginPanel"},
        {".LoginPanel", ".LoginPanel"},
        {"LoginPanel.prefab", "LoginPanel"},
        {"a.b/LoginPanel", "LoginPanel"},          // the dot lies in a folder: whole segment
        {"a.b/Login.Panel.x", "Login.Panel"},
        {"ui/ Login .ui", "Login"},
        {"ui/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PanelManager::PanelObjectName(c.asset), c.name) << c.asset;
}

TEST_F(PanelManagerTest, APanelIsCopiedUnderTheGuiRootLinkedAndHandedOver) {
    auto gui = engine::SceneObject::Create("UIRoot");
    // With a null parent the manager looks for the object with this tag; the name "UIRoot" plays
    // no part.
    gui->SetTag("GuiCamera");
    Made m;
    m_panels->CreatePanel(1, Recorder(m), nullptr);
    // The bundle is still closed, so the panel appears after some frames.
    ASSERT_TRUE(E().RunUntil([&] { return m.calls > 0; }, 100));
    ASSERT_TRUE(m.panel);
    EXPECT_EQ(m.panel->GetName(), "LoginPanel");
    EXPECT_EQ(m.panel->GetParent(), gui.Get());
    EXPECT_EQ(m.panel->GetLayer(), 0);
    EXPECT_EQ(m.id, 1);
    ASSERT_TRUE(m.panel->GetComponent<AppFacadeWrapper>());
    EXPECT_EQ(m.panel->GetComponent<AppFacadeWrapper>()->appFacade, m_facade);
    EXPECT_EQ(m.behaviour, m.panel->GetComponent("LuaBehaviour"));
    // The root found by tag can be asked for afterwards.
    EXPECT_EQ(m_panels->Parent(), gui.Get());

    // The bundle is open now: the next panel is made inside the call, under the given root.
    auto other = engine::SceneObject::Create("Other");
    Made m2;
    m_panels->CreatePanel(1, Recorder(m2), other.Get());
    // No frame runs between the call and this check, which proves the panel was made
    // synchronously. The explicit parent wins over the tagged root, which still exists.
    EXPECT_EQ(m2.calls, 1);
    EXPECT_EQ(m2.panel->GetParent(), other.Get());
}

TEST_F(PanelManagerTest, NothingIsMadeWithoutARootAnObjectTemplateOrAnEntry) {
    Made m;
    m_panels->CreatePanel(1, Recorder(m), nullptr);  // no object tagged "GuiCamera"
    // Enough frames for the load to finish, so a count of zero means the panel was refused and not
    // merely late.
    E().RunFrames(20);
    EXPECT_EQ(m.calls, 0);
    EXPECT_EQ(Count("ui/login_plat.abpack"), 1);  // the resource was loaded all the same

    m_panels->CreatePanel(2, Recorder(m), engine::SceneObject::Create("root").Get());  // not a prefab
    // Checked without running frames: the bundle was opened by the first request, so this one is
    // settled inside the call.
    EXPECT_EQ(m.calls, 0);

    auto doomed = engine::SceneObject::Create("doomed");
    // Closes the bundle so that the next load takes frames again. Otherwise the panel would be
    // made inside CreatePanel, before the parent is destroyed.
    m_res->UnloadAllAb();
    m_panels->CreatePanel(1, Recorder(m), doomed.Get());
    // The request is pending at this point. When the bundle opens, the manager must notice that
    // the parent is gone and drop the panel without calling back.
    engine::DestroyImmediate(doomed.Get());  // the attach node goes before the bundle opens
    E().RunFrames(20);
    EXPECT_EQ(m.calls, 0);

    // Recording starts here so that the log holds the message for the unknown id and not that of
    // the earlier refusals.
    LogRecorder log;
    m_panels->CreatePanel(42, Recorder(m), nullptr);
    EXPECT_TRUE(log.Contains("加载Id=42  不存在该ID"));
}

class LuaLoaderTest : public test::ResourceTest {
protected:
    // Search paths are static in LuaFileLoader and would otherwise still be there for the next
    // test.
    void TearDown() override {
        LuaFileLoader::ClearSearchPaths();
        ResourceTest::TearDown();
    }
    // One name is given with ".lua" and one without, since BundleAssetName has to accept both
    // spellings.
    void WriteScripts(const std::string& bundleFile) {
        engine::BundleBuilder b;
        b.AddTextAsset(LuaLoader::BundleAssetName("BaseLogic/Main.lua"), "function Main() end");
        b.AddTextAsset(LuaLoader::BundleAssetName("Logic/Hall/Login"), "return 1");
        WriteRaw(bundleFile, b.Build());
    }
};

TEST_F(LuaLoaderTest, BundleModeReadsScriptsFromTheBundleMountedAsLua) {
    // Chosen before the loader is constructed, which then reports it through IsBundleMode.
    AppConst::LuaBundleMode = true;
    ResUtil::InstallBootParameters(true);  // scrambled on disk
    WriteScripts("lua_plat.abpack");
    LuaLoader loader(m_facade);
    EXPECT_EQ(LuaFileLoader::Instance(), &loader);
    EXPECT_TRUE(loader.IsBundleMode());
    EXPECT_EQ(loader.resMgr(), m_res.Get());
    // The bundle file already exists on disk, but scripts are served from mounted bundles, so the
    // read finds nothing until AddBundle.
    EXPECT_FALSE(loader.ReadFile("BaseLogic/Main.lua"));  // nothing mounted yet
    loader.AddBundle("lua_plat.abpack");
    ASSERT_TRUE(loader.GetMounted("lua"));
    EXPECT_EQ(loader.ReadFile("BaseLogic/Main.lua").value_or("-"), "function Main() end");
    // Backslashes, slashes and an optional ".lua" lead to the same asset.
    EXPECT_EQ(loader.ReadFile("Logic\\Hall\\Login").value_or("-"), "return 1");
    EXPECT_EQ(loader.ReadFile("Logic/Hall/Login.lua").value_or("-"), "return 1");
    EXPECT_FALSE(loader.ReadFile("Nope"));
    // Read twice: the bundle does not keep the text asset between reads.
    EXPECT_EQ(loader.ReadFile("BaseLogic/Main.lua").value_or("-"), "function Main() end");

    // The key is the last path segment without the given suffix, in lower case:
    // "lua/Lua_plat.abpack" becomes "Lua_plat.abpack", then "Lua", then "lua".
    EXPECT_EQ(LuaLoader::MountKey("lua/Lua_plat.abpack", "_plat.abpack"), "lua");
    EXPECT_EQ(LuaLoader::MountKey("LUA.abpack", ".abpack"), "lua");

    LogRecorder log;
    loader.AddBundle("missing_plat.abpack");  // silently nothing
    EXPECT_TRUE(log.lines.empty());

    // A new loader (a game's VM) becomes the process's current one but leaves this loader's
    // mounts alone: each VM keeps reading its own scripts.
    LuaLoader next(m_facade);
    // Instance follows the newest loader, so code that needs one VM's scripts has to keep its own
    // loader rather than ask for the instance.
    EXPECT_EQ(LuaFileLoader::Instance(), &next);
    EXPECT_FALSE(next.GetMounted("lua"));
    EXPECT_TRUE(loader.GetMounted("lua"));
    EXPECT_EQ(loader.ReadFile("Logic/Hall/Login").value_or("-"), "return 1");
}

TEST_F(LuaLoaderTest, FolderModeUsesTheSearchPathsAndTheAsyncMountAlwaysCallsBack) {
    AppConst::LuaBundleMode = false;
    LuaLoader loader(m_facade);
    test::WriteFileBytes(Data() + "lua/Logic/A.lua", "return 'a'");
    // The "?" stands for the script name without its extension, so "Logic/A" and "Logic/A.lua"
    // both open lua/Logic/A.lua.
    loader.AddLuaPath(Data() + "lua/?.lua");
    EXPECT_EQ(loader.ReadFile("Logic/A").value_or("-"), "return 'a'");
    EXPECT_EQ(loader.ReadFile("Logic/A.lua").value_or("-"), "return 'a'");
    EXPECT_FALSE(loader.ReadFile("Logic/B"));

    WriteScripts("lua_plat.abpack");
    int calls = 0;
    m_res->StartRoutine(loader.AddBundle2("missing_plat.abpack", [&] { ++calls; }));
    // A missing bundle still calls back, here before StartRoutine returns. A caller waiting for
    // the callback would otherwise hang.
    EXPECT_EQ(calls, 1);
    m_res->StartRoutine(loader.AddBundle2("lua_plat.abpack", [&] { ++calls; }));
    // An existing bundle is opened over some frames, so the second callback has to be waited for,
    // and the mount is in place once it has come.
    ASSERT_TRUE(E().RunUntil([&] { return calls == 2; }, 10));
    EXPECT_TRUE(loader.GetMounted("lua"));
}

}  // namespace
}  // namespace kestrel
