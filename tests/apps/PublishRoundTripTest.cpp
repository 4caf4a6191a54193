// A source tree published with kestrel-pack, served by kestrel-pack serve, downloaded file by
// file over HTTP into a facade's data folder and loaded through the ResourceManager. The same
// path through the update worker (route selection, files.txt, MD5 checks) is covered by the
// update worker's and the end-to-end tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "engine/Image.h"
#include "engine/Prefab.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/ManagerName.h"
#include "resources/LuaLoader.h"
#include "resources/ResUtil.h"
#include "resources/ResourceManager.h"
#include "scripting/Util.h"
#include "support/BundleFixtures.h"
#include "support/ProcessRunner.h"
#include "support/ShellFixture.h"
#include "update/FileList.h"

namespace fs = std::filesystem;

namespace kestrel {
namespace {

const std::string kPack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";

// The test installs scramble parameters through static ResUtil calls, and these outlive the
// fixture object. They are reset here, before the base class takes the shell down, so the next
// test does not read its bundles with them.
class PublishRoundTrip : public test::ShellFixture {
protected:
    void TearDown() override {
        ResUtil::Reset();
        ShellFixture::TearDown();
    }
};

TEST_F(PublishRoundTrip, PublishedBundlesLoadWithTheSourceBytes) {
    test::TempDir t;
    const fs::path src = t.path / "src";
    const std::string png = test::PngBytes(24, 12, "image data");
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length, so the NUL and the text after it belong to the
    // value. With the UTF-8 bytes before it, this shows any step that treats the content as a C
    // string or converts its encoding.
    const std::string notes = "notes \xE4\xB8\xAD\xE6\x96\x87\n\0 binary tail"s;
    const std::string main = "function Main() print('hall') end\n";
    test::WriteFileBytes(src / "bundles/common_plat/icon.png", png);
    test::WriteFileBytes(src / "bundles/common_plat/notes.txt", notes);
    test::WriteFileBytes(src / "bundles/ui/login_plat/LoginPanel.prefab", test::PrefabJson("LoginPanel", "icon"));
    test::WriteFileBytes(src / "bundles/ui/login_plat/bundle.json", R"({"dependencies": ["common_plat"]})");
    test::WriteFileBytes(src / "lua/BaseLogic/Main.lua", main);
    test::WriteFileBytes(src / "index.txt", "1|ui/login_plat|LoginPanel|GameObject\n2|common_plat|icon|Sprite\n"
                                            "3|common_plat|notes.txt|TextAsset\n");
    // This tree has no publish.json, so the app name comes from the command line. --scramble makes
    // the later loading depend on the parameters installed below.
    auto published = test::RunProcess({kPack, "publish", src.string(), "-o", (t.path / "www").string(), "--app", "hall",
                                       "--scramble"});
    ASSERT_EQ(published.exitCode, 0) << published.output;

    test::BackgroundProcess server({kPack, "serve", (t.path / "www").string(), "--port", "0"});
    const std::string first = server.ReadLine(10);
    const auto at = first.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << first;
    httplib::Client http("127.0.0.1", std::stoi(first.substr(at + 17)));

    AppConst::PlatGameName = "hall";
    auto facade = AppFacade::GetApp(FaceType::ePlat);
    const std::string data = facade->DataPath();
    auto list = http.Get("/Android/hall/files.txt");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    auto files = FileList::Parse(list->body);
    // Five files: the index, the manifest bundle, common_plat, ui/login_plat and the script
    // bundle. The tree has no files folder that could add more.
    ASSERT_EQ(files.Count(), 5u);
    for (const auto& e : files.Entries()) {
        auto got = http.Get("/Android/hall/" + e.Path() + "?v=" + e.Md5());
        ASSERT_TRUE(got && got->status == 200) << e.Path();
        // The digest is checked before the file is written, and a mismatch ends the test, so
        // damaged bytes never reach the data folder and show up later as a puzzling load error.
        ASSERT_EQ(Util::md5(got->body), e.Md5()) << e.Path();
        test::WriteFileBytes(e.LocalPath(data), got->body);
    }
    // Plain concatenation: the data path must already end with a separator. The list is stored
    // after all its entries, unchanged from what the server sent.
    test::WriteFileBytes(data + "files.txt", list->body);

    // This must come before Initialize, because the downloaded bundles, the manifest among them,
    // are still scrambled on disk.
    ResUtil::InstallBootParameters(true);  // the boot's bundle set, as the files were scrambled
    engine::SceneObject& root = facade->AppGameManager();
    root.AddComponent<AppFacadeWrapper>()->appFacade = facade;
    facade->AddManager<ResourceManager>(ManagerName::Resource);
    auto* res = facade->GetManager<ResourceManager>(ManagerName::Resource);
    bool bReady = false;
    // Completion arrives through the callback, so the engine is run until the flag is set. The
    // name is given without the extension that the published manifest bundle carries.
    res->Initialize("StreamingAssets", [&] { bReady = true; });
    ASSERT_TRUE(E().RunUntil([&] { return bReady; }, 100));

    ResourceManager::Objects text, sprite, prefab;
    // The ids are the first column of index.txt: 3 is the notes, 2 the icon, 1 the panel. The
    // results are captured by reference and awaited together, so the order in which the requests
    // finish does not matter.
    res->LoadResource(3, [&](const ResourceManager::Objects& o) { text = o; });
    res->LoadResource(2, [&](const ResourceManager::Objects& o) { sprite = o; });
    res->LoadResource(1, [&](const ResourceManager::Objects& o) { prefab = o; });
    ASSERT_TRUE(E().RunUntil([&] { return !text.empty() && !sprite.empty() && !prefab.empty(); }, 200));
    auto t3 = std::dynamic_pointer_cast<engine::TextAsset>(text[0]);
    ASSERT_TRUE(t3);
    EXPECT_EQ(t3->GetBytes(), notes);
    auto s2 = std::dynamic_pointer_cast<engine::Sprite>(sprite[0]);
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->GetTexture()->GetEncodedBytes(), png);
    EXPECT_EQ(s2->GetWidth(), 24);
    auto p1 = std::dynamic_pointer_cast<engine::Prefab>(prefab[0]);
    ASSERT_TRUE(p1);
    auto panel = p1->Instantiate(nullptr);
    ASSERT_TRUE(panel);
    // This compares pointers, not contents: the panel must use the very Sprite object that id 2
    // returned, so the shared bundle's asset exists once and not as a second copy.
    EXPECT_EQ(panel->GetComponent<engine::Image>()->GetSprite(), s2);  // from its dependency

    AppConst::LuaBundleMode = true;
    LuaLoader loader(facade);
    // The hall's script bundle is published as lua_plat.abpack, that is, lua followed by the
    // hall's extension. It must be added before a script can be read from it.
    loader.AddBundle("lua" + facade->PackExtName());
    // The script is asked for by its source path although it is packed under a flattened name, so
    // the loader has to apply the same renaming as the tool. A missing script gives "-" and fails
    // as a readable mismatch.
    EXPECT_EQ(loader.ReadFile("BaseLogic/Main.lua").value_or("-"), main);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kestrel
