/*
 * Checks the facade held in each FaceType slot: its life from GetApp through StartUp to Clear, the
 * managers registered on it by name, and the paths built from its game name. GetApp fills an empty
 * slot, StartUp attaches the components to one root object, and Clear empties the slot and takes
 * that root down. The tests share static settings in AppConst and MiscCTool, so these are set
 * before a facade is asked for values built from them. Some values stay fixed after the first
 * read, which makes the order of reads part of several tests.
 */
#include <gtest/gtest.h>

#include "boot/AppConst.h"
#include "boot/MiscCTool.h"
#include "engine/Application.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "resources/PanelManager.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaManager.h"
#include "scripting/TimerManager.h"
#include "support/ShellFixture.h"
#include "update/ThreadManager.h"

namespace kestrel {
namespace {

class AppFacadeTest : public test::ShellFixture {};

TEST_F(AppFacadeTest, GetAppKeepsOneFacadePerSlotUntilCleared) {
    // The ePlat facade takes its name from this static, so it is set before that slot is filled.
    // The eGame facade ignores it and begins as "tamzo".
    AppConst::PlatGameName = "hall";
    auto game = AppFacade::GetApp(FaceType::eGame);
    EXPECT_EQ(AppFacade::GetApp(FaceType::eGame), game);
    EXPECT_EQ(game->GameName(), "tamzo");
    EXPECT_EQ(game->InstType(), FaceType::eGame);
    EXPECT_EQ(AppFacade::GetApp(FaceType::ePlat)->GameName(), "hall");

    // The rename gives the later name check its meaning: a facade reused after Clear would still
    // be called "Fish", while a newly made one is "tamzo" again.
    game->StartUp("Fish");
    AppFacade::Clear(FaceType::eGame);
    EXPECT_EQ(AppFacade::PeekApp(FaceType::eGame), nullptr);
    auto fresh = AppFacade::GetApp(FaceType::eGame);
    EXPECT_NE(fresh, game);
    EXPECT_EQ(fresh->GameName(), "tamzo");
    AppFacade::Clear(FaceType::eGame);
    AppFacade::Clear(FaceType::eGame);  // an empty slot: nothing
}

TEST_F(AppFacadeTest, StartUpAttachesTheWrapperAndTheSixManagersInOrder) {
    AppConst::PlatGameName = "hall";
    auto plat = AppFacade::GetApp(FaceType::ePlat);
    // An empty name keeps the one the facade already has, here "hall".
    plat->StartUp("");
    EXPECT_EQ(plat->GameName(), "hall");
    engine::SceneObject* root = plat->PeekAppGameManager();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "AppGameManager");
    std::vector<std::string> kinds;
    for (auto& c : root->Components()) kinds.push_back(c->TypeName());
    // Components are listed in the order they were attached. The wrapper leads because components
    // on the same object reach their facade through it; without one, GetFacade gives null.
    EXPECT_EQ(kinds, (std::vector<std::string>{"AppFacadeWrapper", "LuaManager", "PanelManager", "TimerManager",
                                               "ResourceManager", "ThreadManager", "GameManager"}));
    EXPECT_EQ(root->GetComponent<AppFacadeWrapper>()->appFacade, plat);
    EXPECT_TRUE(root->SurvivesSceneChange());

    EXPECT_NE(plat->GetManager<TimerManager>(ManagerName::Timer), nullptr);
    // The registry is keyed by the ManagerName constants, not by class names, so this lookup finds
    // nothing and gives null. A registered name asked for as the wrong type throws instead.
    EXPECT_EQ(plat->GetManager<TimerManager>("TimerManager"), nullptr);
    EXPECT_THROW(plat->GetManager<LuaManager>(ManagerName::Timer), ShellError);
    auto* gm = plat->GetManager<GameManager>(ManagerName::Game);
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->GetFacade(), plat);
    EXPECT_EQ(gm->GetLuaManager(), plat->GetManager<LuaManager>(ManagerName::Lua));
    EXPECT_EQ(gm->GetResManager(), plat->GetManager<ResourceManager>(ManagerName::Resource));
    EXPECT_EQ(gm->GetThreadManager(), plat->GetManager<ThreadManager>(ManagerName::Thread));
    EXPECT_EQ(gm->GetTimerManager(), plat->GetManager<TimerManager>(ManagerName::Timer));
}

TEST_F(AppFacadeTest, StartingAStartedFacadeAgainRenamesButAttachesNothing) {
    auto game = AppFacade::GetApp(FaceType::eGame);
    game->StartUp("Fish");
    // This read has to come before the second StartUp: it fixes the path under "Fish", and the
    // rename to "Bird" must then leave it alone.
    const std::string dataPath = game->DataPath();
    size_t components = game->PeekAppGameManager()->Components().size();
    game->StartUp("Bird");
    EXPECT_EQ(game->GameName(), "Bird");
    EXPECT_EQ(game->UrlPath(), AppConst::WebUrl + "Bird/");  // not read before: follows the name
    EXPECT_EQ(game->DataPath(), dataPath);                      // already read: fixed
    EXPECT_EQ(game->PeekAppGameManager()->Components().size(), components);
}

TEST_F(AppFacadeTest, ClearDestroysTheRootAndClosesTheScriptMachine) {
    auto plat = AppFacade::GetApp(FaceType::ePlat);
    plat->StartUp("");
    // The Ref follows the object's life. Right after Clear the root still exists but is inactive,
    // and once the next frame has destroyed it the Ref tests false.
    engine::Ref<engine::SceneObject> root(plat->PeekAppGameManager());
    test::LogRecorder log;
    AppFacade::Clear(FaceType::ePlat);
    EXPECT_FALSE(root->IsActiveSelf());
    E().RunFrames(1);
    EXPECT_FALSE(root);
    EXPECT_TRUE(log.Contains("~GameManager was destroyed"));
}

TEST_F(AppFacadeTest, RegistryOperations) {
    auto plat = AppFacade::GetApp(FaceType::ePlat);
    // The panel sits on an object that is not the facade's root, which shows that the registry
    // accepts managers attached elsewhere.
    auto other = engine::SceneObject::Create("other");
    auto* panel = other->AddComponent<PanelManager>();
    plat->AddManager("X", panel);
    plat->AddManager("X", other.Get());  // a taken name stays as it is
    EXPECT_EQ(plat->GetManager<PanelManager>("X"), panel);
    // The adding template returns the registered component when the name is taken and the type
    // fits. With another type it throws and leaves the entry in place, as the removal below still
    // finds it.
    EXPECT_EQ(plat->AddManager<PanelManager>("X"), panel);
    EXPECT_THROW(plat->AddManager<LuaManager>("X"), ShellError);
    // Removal drops the name at once but destroys the component only with the next frame. The
    // object that carried it stays.
    plat->RemoveManager("X");
    EXPECT_EQ(plat->GetManager<PanelManager>("X"), nullptr);
    E().RunFrames(1);
    EXPECT_EQ(other->GetComponent<PanelManager>(), nullptr);  // the component was destroyed
    plat->RemoveManager("absent");
}

TEST_F(AppFacadeTest, BaseWithoutAWrapperHasNoFacade) {
    auto obj = engine::SceneObject::Create("loose");
    auto* b = obj->AddComponent<PanelManager>();
    EXPECT_EQ(b->GetFacade(), nullptr);
    // The manager getters need a facade to look in, so without one they throw, whereas GetFacade
    // itself reports the lack with null.
    EXPECT_THROW(b->GetLuaManager(), ShellError);
}

TEST_F(AppFacadeTest, PathRulesOnAndroid) {
    AppConst::PlatGameName = "hall";
    AppConst::WebUrl = "http://h.invalid/Android/";
    auto plat = AppFacade::GetApp(FaceType::ePlat);
    const std::string root = m_data.string() + "/";
    EXPECT_EQ(AppFacade::GetDataRootPath(), root);
    EXPECT_EQ(plat->DataPath(), root + "hall/");
    EXPECT_EQ(plat->GetRelativePath(), "file:///" + root + "hall/");
    EXPECT_EQ(plat->GetRelativePath().substr(0, 9), "file:////");  // the prefix's three + the path's own
    EXPECT_EQ(plat->UrlPath(), "http://h.invalid/Android/hall/");
    EXPECT_EQ(plat->AppContentPath(), "jar:file://" + m_package.string() + "!/assets/hall/");
    EXPECT_EQ(plat->PackExtName(), "_plat.abpack");
    EXPECT_EQ(plat->WorkDir(), "Platform");
    // The two static helpers treat a name differently: the data path lowers its case, so "Fish"
    // becomes fish/, while the url trims the spaces around it and keeps the capital.
    EXPECT_EQ(AppFacade::GetDataPathByGameName("Fish"), root + "fish/");
    EXPECT_EQ(AppFacade::GetUrlByGameName("  Fish "), "http://h.invalid/Android/Fish/");
    auto game = AppFacade::GetApp(FaceType::eGame);
    EXPECT_EQ(game->PackExtName(), ".abpack");
    EXPECT_EQ(game->WorkDir(), "SmallGame");

    AppConst::WebUrl = "http://other/Android/";
    EXPECT_EQ(plat->UrlPath(), "http://h.invalid/Android/hall/");  // cached
    // A changed WebUrl reaches a facade that has already read its url only through this call.
    plat->UpdateUrlPath();
    EXPECT_EQ(plat->UrlPath(), "http://other/Android/hall/");
}

TEST_F(AppFacadeTest, PathRulesOfTheOtherProfiles) {
    struct Case {
        engine::Platform platform;
        std::string dataRoot, content;  // relative to the test's folders: "D" data, "P" package
    };
    const Case cases[] = {
        {engine::Platform::eIOS, "D/", "P/Raw/g/"},
        {engine::Platform::eDesktop, "P/StreamingAssets/", "P/StreamingAssets/g/"},
        {engine::Platform::eEditor, "P/StreamingAssets/", "P/StreamingAssets/g/"},
    };
    for (const auto& c : cases) {
        RestartShell(c.platform);
        // Swaps the leading letter for a real folder and keeps the rest, so "P/Raw/g/" becomes the
        // package folder followed by /Raw/g/.
        auto expand = [&](std::string s) {
            return (s[0] == 'D' ? m_data.string() : m_package.string()) + s.substr(1);
        };
        AppConst::PlatGameName = "g";
        EXPECT_EQ(AppFacade::GetDataRootPath(), expand(c.dataRoot)) << engine::PlatformName(c.platform);
        EXPECT_EQ(AppFacade::GetApp(FaceType::ePlat)->AppContentPath(), expand(c.content));
    }
}

TEST_F(AppFacadeTest, AdjustPlatNameOnlyOutsideRelease) {
    AppConst::PlatGameName = "hall";
    auto plat = AppFacade::GetApp(FaceType::ePlat);
    // Read under "hall" first, so that the last check can show the data path surviving the change
    // of name.
    const std::string dataPath = plat->DataPath();
    MiscCTool::bFormat = true;
    plat->AdjustPlatName("other");
    EXPECT_EQ(plat->GameName(), "hall");
    EXPECT_EQ(plat->UrlPath(), AppConst::WebUrl + "hall/");

    MiscCTool::bFormat = false;
    plat->AdjustPlatName("other");
    EXPECT_EQ(plat->GameName(), "other");
    // The url was already read as "hall/" above, so this also shows that an accepted change renews
    // the cached url, unlike the data path.
    EXPECT_EQ(plat->UrlPath(), AppConst::WebUrl + "other/");
    EXPECT_EQ(plat->DataPath(), dataPath);
}

}  // namespace
}  // namespace kestrel
