/*
 * Runs the built kestrel-pack as a child process and judges it by exit code, printed message and
 * the files it leaves. Outputs are then read back in this process with the engine's and the
 * updater's own readers (AssetBundle, FileList, ResUtil), so tool and consumer have to agree on
 * names, extensions and scrambling. The tests work in a TempDir, and several share one small hall
 * source tree. The cases go from single subcommands, through refused input, to a published tree
 * fetched over HTTP and a hall published together with games.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boot/DeploymentSettings.h"
#include "engine/AssetBundle.h"
#include "engine/AssetBundleManifest.h"
#include "engine/Prefab.h"
#include "engine/Sprite.h"
#include "resources/ResUtil.h"
#include "scripting/Util.h"
#include "support/BundleFixtures.h"
#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"
#include "update/FileList.h"

namespace fs = std::filesystem;
using namespace kestrel;
using namespace kestrel::test;

namespace {

const std::string kPack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";

// RunProcess takes the program as the first element, so the tool's path goes in front. The vector
// is passed by value, which lets the insert change a private copy and leaves the case tables below
// untouched.
ProcessResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), kPack);
    return RunProcess(args);
}

// No partial file of any kind below dir.
bool HasPartials(const fs::path& dir) {
    // The recursive iterator would throw on a missing folder, so a folder that was never made
    // counts as holding no partials.
    if (!fs::exists(dir)) return false;
    // The search covers the whole path and not just the last name, so an ordinary file inside a
    // leftover .publishing- folder is found as well.
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().string().find(".part") != std::string::npos || e.path().string().find(".publishing-") != std::string::npos)
            return true;
    return false;
}

// A small publish source tree: two bundles (one depending on the other), scripts, an index and
// one extra installed file.
void WriteSourceTree(const fs::path& src) {
    WriteFileBytes(src / "bundles/common_plat/icon.png", PngBytes(16, 16, "pixels"));
    WriteFileBytes(src / "bundles/common_plat/notes.txt", "common notes");
    // The prefab names the sprite icon, which lives in the other bundle. The dependency declared
    // in bundle.json below is what ties login_plat to common_plat.
    WriteFileBytes(src / "bundles/ui/login_plat/LoginPanel.prefab", PrefabJson("LoginPanel", "icon"));
    WriteFileBytes(src / "bundles/ui/login_plat/bundle.json", R"({"dependencies": ["common_plat"]})");
    WriteFileBytes(src / "lua/BaseLogic/Main.lua", "function Main() end\n");
    WriteFileBytes(src / "lua/Logic/Hall/Login.lua", "return {}\n");
    // Each row is id, bundle, asset and type. The sprite is listed as icon, without its extension,
    // while the text asset keeps its full name notes.txt; publish checks these names against the
    // bundles it packs.
    WriteFileBytes(src / "index.txt", "1|ui/login_plat|LoginPanel|GameObject\n2|common_plat|icon|Sprite\n"
                                      "3|common_plat|notes.txt|TextAsset\n");
    WriteFileBytes(src / "files/config/extra.json", "{}");
    // Nothing connects to this server entry: it is a value that must come out again in the
    // published app/hall.txt.
    WriteFileBytes(src / "publish.json", R"({"app": "hall", "servers": ["http://127.0.0.1:1/"], "ver": "3"})");
}

}  // namespace

TEST(PackToolTest, EverySubcommandHasHelp) {
    for (const char* sub : {"bundle", "manifest", "index", "lua", "files", "ping", "route", "keyfile", "publish", "serve", "assets"}) {
        auto r = Pack({sub, "--help"});
        EXPECT_EQ(r.exitCode, 0) << sub;
        EXPECT_NE(r.output.find("Usage"), std::string::npos) << sub;
    }
    // Without a subcommand the tool must fail, so a script that lost its arguments does not pass
    // for a success.
    EXPECT_NE(Pack({}).exitCode, 0);
}

TEST(PackToolTest, BundleFromAFolderAndFromADescriptionScrambledOrNot) {
    TempDir t;
    WriteFileBytes(t.path / "in/bg.png", PngBytes(40, 20));
    WriteFileBytes(t.path / "in/Panel.prefab", PrefabJson("Panel", "bg"));
    // The explicit length 3 is needed because the data starts with a NUL byte; built from the bare
    // literal, the string would be empty.
    WriteFileBytes(t.path / "in/data.bytes", std::string("\0\x01\x02", 3));
    ASSERT_EQ(Pack({"bundle", (t.path / "in").string(), "-o", (t.path / "a.abpack").string()}).exitCode, 0);
    ASSERT_EQ(Pack({"bundle", (t.path / "in").string(), "-o", (t.path / "s.abpack").string(), "--scramble"}).exitCode, 0);
    // File names in a description are relative to the description's own folder. The first entry
    // renames its asset to blob, the second forces a PNG to be packed as text.
    WriteFileBytes(t.path / "desc.json",
                   R"({"assets": [{"file": "in/data.bytes", "name": "blob"}, {"file": "in/bg.png", "kind": "text"}]})");
    ASSERT_EQ(Pack({"bundle", (t.path / "desc.json").string(), "-o", (t.path / "d.abpack").string()}).exitCode, 0);

    std::string plain = ReadFileBytes(t.path / "a.abpack");
    std::string scrambled = ReadFileBytes(t.path / "s.abpack");
    EXPECT_NE(plain, scrambled);
    // Apply works in place, and one pass over the scrambled bytes must give back the plain bundle.
    // This also needs the tool and this process to hold the same bundleScramble setting.
    ResUtil::Apply(scrambled.data(), scrambled.size(), DeploymentSettings::Get().bundleScramble);
    EXPECT_EQ(plain, scrambled);

    auto a = engine::AssetBundle::LoadFromMemory(plain);
    ASSERT_TRUE(a);
    // A PNG is packed as a sprite under its name without extension, so bg.png is asked for as bg;
    // 40 is the width given to PngBytes above.
    EXPECT_EQ(a->LoadAsset<engine::Sprite>("bg", engine::AssetTypes::Sprite())->GetWidth(), 40);
    EXPECT_TRUE(a->LoadAsset("Panel", engine::AssetTypes::GameObject()));
    EXPECT_EQ(a->LoadAsset<engine::TextAsset>("data.bytes", engine::AssetTypes::TextAsset())->GetBytes(),
              std::string("\0\x01\x02", 3));
    auto d = engine::AssetBundle::LoadFromMemory(ReadFileBytes(t.path / "d.abpack"));
    ASSERT_TRUE(d);
    // The names come in the order of the description: sorted, bg.png would stand before blob. As a
    // text asset the picture keeps its extension, and its bytes are the PNG file unchanged.
    EXPECT_EQ(d->GetAllAssetNames(), (std::vector<std::string>{"blob", "bg.png"}));
    EXPECT_EQ(d->LoadAsset<engine::TextAsset>("bg.png", engine::AssetTypes::TextAsset())->GetBytes(), PngBytes(40, 20));
}

TEST(PackToolTest, LuaManifestFilesRouteAndKeyFile) {
    TempDir t;
    WriteFileBytes(t.path / "lua/BaseLogic/Main.lua", "function Main() end");
    WriteFileBytes(t.path / "lua/README.md", "not a script");
    // The folder out does not exist yet, so the tool has to create it for its output, as it does
    // for out/ui further down.
    auto r = Pack({"lua", (t.path / "lua").string(), "-o", (t.path / "out/lua_plat.abpack").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("left out: README.md"), std::string::npos);
    auto lua = engine::AssetBundle::LoadFromMemory(ReadFileBytes(t.path / "out/lua_plat.abpack"));
    ASSERT_TRUE(lua);
    // A script's path below the packed folder becomes one flat asset name: BaseLogic/Main.lua
    // turns its slash into an underscore and gains .bytes. README.md is reported in the output and
    // not packed.
    EXPECT_EQ(lua->GetAllAssetNames(), std::vector<std::string>{"BaseLogic_Main.lua.bytes"});

    ASSERT_EQ(Pack({"bundle", (t.path / "lua/BaseLogic").string(), "-o", (t.path / "out/ui/a_plat.abpack").string()}).exitCode, 0);
    WriteFileBytes(t.path / "deps.json", R"({"ui/a_plat.abpack": ["lua_plat.abpack"]})");
    // With no -o the manifest is written into the scanned folder itself, as
    // StreamingAssets_plat.abpack. It has to run after both bundles are in place, since it lists
    // what it finds there.
    r = Pack({"manifest", (t.path / "out").string(), "--deps", (t.path / "deps.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto mb = engine::AssetBundle::LoadFromMemory(ReadFileBytes(t.path / "out/StreamingAssets_plat.abpack"));
    ASSERT_TRUE(mb);
    auto manifest = mb->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest", engine::AssetTypes::AssetBundleManifest());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->GetAllAssetBundles(), (std::vector<std::string>{"lua_plat.abpack", "ui/a_plat.abpack"}));
    EXPECT_EQ(manifest->GetAllDependencies("ui/a_plat.abpack"), std::vector<std::string>{"lua_plat.abpack"});

    // files.txt agrees with md5sum and the file sizes, and parses as the updater reads it.
    r = Pack({"files", (t.path / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string list = ReadFileBytes(t.path / "out/files.txt");
    auto parsed = FileList::Parse(list);
    // Three entries: the script bundle, ui/a_plat.abpack and the manifest bundle. The list does
    // not name itself.
    ASSERT_EQ(parsed.Count(), 3u);
    for (const auto& e : parsed.Entries()) {
        // md5sum gives a digest computed independently of the project's code; the first 32
        // characters of its line are the hexadecimal digest, before the file name.
        auto sum = RunProcess({"/usr/bin/md5sum", (t.path / "out" / e.Path()).string()});
        EXPECT_EQ(sum.output.substr(0, 32), e.Md5()) << e.Path();
        int64_t size = 0;
        ASSERT_TRUE(e.ParseSize(size));
        EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(t.path / "out" / e.Path())));
    }
    // Entries are ordered by byte value, so the capital S comes before the lower-case l and u.
    EXPECT_EQ(parsed.Entries()[0].Path(), "StreamingAssets_plat.abpack");

    // A repeated --server keeps its order in urls. Both ver and log are written as JSON strings,
    // so --log becomes "1" and not true or 1.
    r = Pack({"route", "-o", (t.path / "app/hall.txt").string(), "--server", "http://a.example/", "--server",
              "https://b.example/x/", "--ver", "12", "--log"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto j = nlohmann::json::parse(ReadFileBytes(t.path / "app/hall.txt"));
    EXPECT_EQ(j["urls"], nlohmann::json({"http://a.example/", "https://b.example/x/"}));
    EXPECT_EQ(j["ver"], "12");
    EXPECT_EQ(j["log"], "1");

    r = Pack({"keyfile", "--url", "http://10.0.0.5/", "-o", (t.path / "gamekey.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string key = ReadFileBytes(t.path / "gamekey.txt");
    EXPECT_NE(key, "http://10.0.0.5/");
    // The key file has a scramble setting of its own, keyFilePcScramble, separate from the one for
    // bundles. As with bundles, applying it once restores the text.
    ResUtil::Apply(key.data(), key.size(), DeploymentSettings::Get().keyFilePcScramble);
    EXPECT_EQ(key, "http://10.0.0.5/");
}

TEST(PackToolTest, BadInputIsRefusedAndLeavesNoOutput) {
    TempDir t;
    WriteSourceTree(t.path / "src");
    WriteFileBytes(t.path / "dup.txt", "1|a|b|TextAsset\n1|a|c|TextAsset\n");
    WriteFileBytes(t.path / "badtype.txt", "1|a|b|Sound\n");
    WriteFileBytes(t.path / "short.txt", "1|a|b\n");
    WriteFileBytes(t.path / "escape.json", R"({"assets": [{"file": "../x.txt"}]})");
    WriteFileBytes(t.path / "badpng/x.png", "GIF89a");
    // Both scripts flatten to the same asset name: a_b/c.lua and a/b_c.lua each give
    // a_b_c.lua.bytes. One would hide the other, so the tool must refuse the folder.
    WriteFileBytes(t.path / "clash/a_b/c.lua", "");
    WriteFileBytes(t.path / "clash/a/b_c.lua", "");
    WriteFileBytes(t.path / "cycle/a.abpack", "");
    WriteFileBytes(t.path / "cycle/b.abpack", "");
    WriteFileBytes(t.path / "cycle.json", R"({"a.abpack": ["b.abpack"], "b.abpack": ["a.abpack"]})");
    // The bundle holds a.txt while the index asks for b.txt, so the fault shows only when the
    // index is compared with the bundle's contents.
    WriteFileBytes(t.path / "src-missing-asset/bundles/x_plat/a.txt", "a");
    WriteFileBytes(t.path / "src-missing-asset/index.txt", "1|x_plat|b.txt|TextAsset\n");
    const fs::path out = t.path / "out";
    struct Case {
        std::vector<std::string> args;
        std::string expect;
    };
    // The cases that take -o share this one path. As each must leave it absent, a case that did
    // write something is caught in its own round.
    const std::string o = (out / "file").string();
    // Each case pairs a command with a piece of the message it must print, so a command that fails
    // for some other reason does not pass. Of the two base URLs, the first has the wrong scheme
    // and the second lacks the closing slash that the accepted ones in the route test have.
    const Case cases[] = {
        {{"bundle", (t.path / "nothing").string(), "-o", o}, "no such file"},
        {{"bundle", (t.path / "escape.json").string(), "-o", o}, "must be a relative path"},
        {{"bundle", (t.path / "badpng").string(), "-o", o}, "not a PNG image"},
        {{"lua", (t.path / "clash").string(), "-o", o}, "would both be the asset a_b_c.lua.bytes"},
        {{"manifest", (t.path / "cycle").string(), "--ext", ".abpack", "--deps", (t.path / "cycle.json").string(), "-o", o},
         "cycle"},
        {{"index", (t.path / "dup.txt").string(), "-o", o}, "索引文件出现Id重复 Id=1"},
        {{"index", (t.path / "badtype.txt").string(), "-o", o}, "names no asset type"},
        {{"index", (t.path / "short.txt").string(), "-o", o}, "索引文件出问题了 str=1|a|b"},
        {{"route", "-o", o, "--server", "ftp://x/"}, "base URL"},
        {{"route", "-o", o, "--server", "http://x"}, "base URL"},
        {{"keyfile", "--url", "", "-o", o}, "empty"},
        {{"files", (t.path / "nothing").string(), "-o", o}, "not a folder"},
        {{"publish", (t.path / "src-missing-asset").string(), "-o", o, "--app", "hall"}, "has no TextAsset named b.txt"},
        {{"publish", (t.path / "src").string(), "-o", o, "--app", "a/b"}, "plain, non-empty folder name"},
        {{"serve", (t.path / "nothing").string(), "--port", "0"}, "not a folder"},
        {{"frobnicate"}, "unknown subcommand \"frobnicate\" (one of: bundle, "},
    };
    for (const auto& c : cases) {
        auto r = Pack(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.args[0] << ": " << r.output;
        EXPECT_FALSE(fs::exists(out / "file")) << c.args[0];
        // The whole temporary folder is searched and not just out, because a half-written file may
        // be staged beside the output or next to the input.
        EXPECT_FALSE(HasPartials(t.path)) << c.args[0];
    }
    // An existing server folder is kept unless --force.
    ASSERT_EQ(Pack({"publish", (t.path / "src").string(), "-o", o}).exitCode, 0);
    auto again = Pack({"publish", (t.path / "src").string(), "-o", o});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.output.find("--force"), std::string::npos);
    EXPECT_EQ(Pack({"publish", (t.path / "src").string(), "-o", o, "--force"}).exitCode, 0);
    EXPECT_FALSE(HasPartials(t.path));
}

TEST(PackToolTest, PublishedTreeIsServedByteForByte) {
    TempDir t;
    WriteSourceTree(t.path / "src");
    auto r = Pack({"publish", (t.path / "src").string(), "-o", (t.path / "www").string(), "--scramble"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The chosen port is
    // known only from the server's first line, which therefore has to be read before the client is
    // made.
    BackgroundProcess server({kPack, "serve", (t.path / "www").string(), "--port", "0"});
    const std::string first = server.ReadLine(10);
    const auto at = first.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << first;
    // 17 is the length of the prefix searched for: 7 for the scheme and slashes, 9 for the
    // loopback address, 1 for the colon. stoi then stops at the first character that is not a
    // digit.
    const int port = std::stoi(first.substr(at + 17));
    httplib::Client client("127.0.0.1", port);

    auto ping = client.Get("/Android/ping.txt");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    auto route = client.Get("/app/hall.txt");
    ASSERT_TRUE(route);
    EXPECT_EQ(nlohmann::json::parse(route->body)["urls"], nlohmann::json({"http://127.0.0.1:1/"}));
    EXPECT_NE(client.Get("/Android/../../etc/passwd")->status, 200);  // nothing outside the folder

    // The query must not take part in finding the file: the list is asked for with a date and the
    // files below with their MD5, yet both must resolve to the plain path.
    auto list = client.Get("/Android/hall/files.txt?v=20260101");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    auto files = FileList::Parse(list->body);
    std::vector<std::string> paths;
    for (const auto& e : files.Entries()) {
        paths.push_back(e.Path());
        auto got = client.Get("/Android/hall/" + e.Path() + "?v=" + e.Md5());
        ASSERT_TRUE(got) << e.Path();
        EXPECT_EQ(got->status, 200);
        // Two separate checks: the body matches the digest in the list, and it equals the file on
        // disk. Since the tree was published scrambled, the server must pass those bytes on as
        // they are.
        EXPECT_EQ(Util::md5(got->body), e.Md5()) << e.Path();
        EXPECT_EQ(got->body, ReadFileBytes(t.path / "www/Android/hall" / e.Path()));
    }
    // The index arrives as AbAssetsId.txt, and files/config/extra.json loses its leading files/.
    // Byte order puts the two capitalised names first, and files.txt is again not part of its own
    // list.
    EXPECT_EQ(paths, (std::vector<std::string>{"AbAssetsId.txt", "StreamingAssets_plat.abpack", "common_plat.abpack",
                                               "config/extra.json", "lua_plat.abpack", "ui/login_plat.abpack"}));
    EXPECT_EQ(ReadFileBytes(t.path / "www/Android/hall/AbAssetsId.txt"), ReadFileBytes(t.path / "src/index.txt"));

    // A second server on the port this one holds is refused, instead of sharing the requests.
    auto second = Pack({"serve", (t.path / "src").string(), "--port", std::to_string(port)});
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << second.output;
    EXPECT_EQ(client.Get("/Android/ping.txt")->status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

namespace {

TEST(PackToolTest, GamesArePublishedBesideTheHallAndTheAssetsListNamesThePackagedFiles) {
    TempDir t;
    WriteSourceTree(t.path / "src");
    WriteFileBytes(t.path / "src/publish.json",
                   R"({"app": "hall", "servers": ["http://127.0.0.1:1/"], "scramble": true, "games": ["../fish"]})");
    WriteFileBytes(t.path / "fish/publish.json", R"({"app": "Fish"})");
    WriteFileBytes(t.path / "fish/bundles/ui/Board.prefab", PrefabJson("Board"));
    WriteFileBytes(t.path / "fish/lua/BaseLogic/Main.lua", "function Main() end\n");
    WriteFileBytes(t.path / "fish/index.txt", "7|ui|Board|GameObject\n");
    // crab has neither publish.json, bundles nor index. It is published under its folder name,
    // while the fish folder appears as Fish, the app name from its publish.json.
    WriteFileBytes(t.path / "crab/lua/BaseLogic/Main.lua", "function Main() end\n");
    const fs::path www = t.path / "www";
    auto r = Pack({"publish", (t.path / "src").string(), "-o", www.string(), "--game", (t.path / "crab").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Each game in its own folder, with the game extension, scrambled like the hall.
    for (const char* game : {"Fish", "crab"}) {
        const fs::path dir = www / "Android" / game;
        ASSERT_TRUE(fs::exists(dir / "files.txt")) << game;
        const FileList list = FileList::Parse(ReadFileBytes(dir / "files.txt"));
        for (const auto& e : list.Entries())
            EXPECT_EQ(Util::md5(ReadFileBytes(dir / e.Path())), e.Md5()) << game << "/" << e.Path();
        // Games use the extension .abpack where the hall has _plat.abpack: the same script bundle
        // is lua.abpack here and lua_plat.abpack in the hall's folder.
        EXPECT_TRUE(fs::exists(dir / "lua.abpack")) << game;
        EXPECT_TRUE(fs::exists(dir / "StreamingAssets.abpack")) << game;
    }
    // The scramble has to be taken off before loading, which shows that the hall's setting reached
    // the game's files. The bytes are not needed again, so they are moved into the loader.
    std::string manifest = ReadFileBytes(www / "Android/Fish/StreamingAssets.abpack");
    ResUtil::Apply(manifest.data(), manifest.size(), DeploymentSettings::Get().bundleScramble);
    EXPECT_TRUE(engine::AssetBundle::LoadFromMemory(std::move(manifest)));
    EXPECT_EQ(ReadFileBytes(www / "Android/Fish/AbAssetsId.txt"), "7|ui|Board|GameObject\n");
    EXPECT_TRUE(fs::exists(www / "Android/hall/lua_plat.abpack"));

    // A game named like the hall is refused.
    WriteFileBytes(t.path / "dup/publish.json", R"({"app": "HALL"})");
    auto dup = Pack({"publish", (t.path / "src").string(), "-o", (t.path / "www2").string(), "--game", (t.path / "dup").string()});
    EXPECT_NE(dup.exitCode, 0);
    EXPECT_NE(dup.output.find("share the name"), std::string::npos) << dup.output;
    EXPECT_FALSE(fs::exists(t.path / "www2"));

    // The first-run list of a package's assets folder.
    WriteFileBytes(t.path / "pkg/assets/hall/lua_plat.abpack", "x");
    // The name contains a space and must appear in the list unquoted, as one line. The files are
    // created hall first, yet the list is expected sorted, with fish first.
    WriteFileBytes(t.path / "pkg/assets/fish/a b.txt", "y");
    // An earlier list lies where the new one goes: it must be replaced, and not be listed as an
    // asset.
    WriteFileBytes(t.path / "pkg/assets/files.txt", "stale");
    auto a = Pack({"assets", (t.path / "pkg/assets").string()});
    ASSERT_EQ(a.exitCode, 0) << a.output;
    EXPECT_EQ(ReadFileBytes(t.path / "pkg/assets/files.txt"), "fish/a b.txt\nhall/lua_plat.abpack\n");
}

}  // namespace
