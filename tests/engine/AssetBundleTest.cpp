/*
 * Builds bundles in memory with BundleBuilder, opens them again through AssetBundle and checks
 * what comes out. Bundles are opened directly, on a worker and from a mapped file, and assets are
 * then looked up by name and type. Much of the checking is about lifetime: who keeps bytes,
 * sprites and prefabs alive once a bundle is unloaded, and what a loader is refused afterwards.
 * Damaged bundles and inconsistent dependency lists must fail with a message that names the cause.
 * The tests with a real clock create their own Engine instead of using the fixture's.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/AssetBundleManifest.h"
#include "engine/BundleFile.h"
#include "engine/Image.h"
#include "engine/Prefab.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"
#include "engine/WebRequest.h"
#include "support/BundleFixtures.h"
#include "support/EngineFixture.h"

using namespace engine;
using kestrel::test::PngBytes;
using kestrel::test::PrefabJson;

namespace {

class AssetBundleTest : public kestrel::test::EngineFixture {};

// Two assets share the name login_bg but differ in kind, so a lookup has to use the type as well,
// and the prefab refers to that sprite by name. The checks are EXPECT because ASSERT returns
// without a value and cannot be used in a function that returns a string.
std::string SmallBundle() {
    BundleBuilder b;
    std::string err;
    EXPECT_TRUE(b.AddTextAsset("BaseLogic_Main.lua.bytes", "print('hi')", &err)) << err;
    EXPECT_TRUE(b.AddPrefab("LoginPanel", PrefabJson("LoginPanel", "login_bg"), &err)) << err;
    EXPECT_TRUE(b.AddSprite("login_bg", PngBytes(64, 32), &err)) << err;
    EXPECT_TRUE(b.AddTextAsset("login_bg", "same name, other kind", &err)) << err;
    return b.Build();
}

}  // namespace

// A name found regardless of ASCII letter case, and only of that: the characters next to the
// letters ('@', '[', '`', '{'), bytes above 127 (UTF-8) and digits must match exactly, at any
// place in names shorter and longer than eight bytes.
TEST_F(AssetBundleTest, LetterCaseIsIgnoredForAsciiLettersOnly) {
    // The near misses differ from the real names by 0x20, the same bit that separates 'A' from
    // 'a': '@' and '`', '[' and '{', 0xC3 and 0xE3. Folding case by setting that bit on every byte
    // would wrongly match them.
    BundleBuilder b;
    const std::vector<std::string> names = {"A@[z", "Lobby_Ui_Main.prefab.bytes", "\xC3\x84rger.txt", "x`{Q", "Z9"};
    // The text repeats the name behind "=", so the loaded text tells which asset was found, and an
    // empty result can mean just that none was.
    for (const auto& n : names) b.AddTextAsset(n, "=" + n);
    std::string err;
    auto bundle = AssetBundle::LoadFromMemory(b.Build(), &err);
    ASSERT_TRUE(bundle) << err;
    // The long name has 26 bytes, so the final 'S' of one query lies in the two bytes left over
    // after three groups of eight, and the query one byte shorter must not match as a prefix.
    struct Case {
        std::string asked, found;  // found "": no asset
    } cases[] = {
        {"a@[Z", "A@[z"},
        {"a`[z", ""},
        {"A@{z", ""},
        {"LOBBY_UI_MAIN.PREFAB.BYTES", "Lobby_Ui_Main.prefab.bytes"},
        {"lobby_ui_main.prefab.byteS", "Lobby_Ui_Main.prefab.bytes"},
        {"lobby_ui_main.prefab.byte", ""},
        {"\xC3\x84RGER.TXT", "\xC3\x84rger.txt"},
        {"\xE3\x84rger.txt", ""},
        {"X`{q", "x`{Q"},
        {"x@{q", ""},
        {"z9", "Z9"},
        {"z8", ""},
    };
    for (const auto& c : cases) {
        auto text = bundle->LoadAsset<TextAsset>(c.asked, AssetTypes::TextAsset());
        EXPECT_EQ(text ? text->GetText() : "", c.found.empty() ? "" : "=" + c.found) << c.asked;
    }
}

TEST_F(AssetBundleTest, LoadsAssetsByNameAndTypeAndSharesThem) {
    std::string err;
    auto bundle = AssetBundle::LoadFromMemory(SmallBundle(), &err);
    ASSERT_TRUE(bundle) << err;

    auto text = bundle->LoadAsset<TextAsset>("BaseLogic_Main.lua.bytes", AssetTypes::TextAsset());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetBytes(), "print('hi')");
    EXPECT_EQ(bundle->LoadAsset("BaseLogic_Main.lua.bytes", AssetTypes::TextAsset()), text);  // shared
    EXPECT_EQ(bundle->LoadAsset("baselogic_main.LUA.bytes", AssetTypes::TextAsset()), text);  // letter case

    // One name, two kinds: the type picks.
    auto sprite = bundle->LoadAsset<Sprite>("login_bg", AssetTypes::Sprite());
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->GetWidth(), 64);
    EXPECT_EQ(sprite->GetHeight(), 32);
    EXPECT_EQ(bundle->LoadAsset<TextAsset>("login_bg", AssetTypes::TextAsset())->GetText(), "same name, other kind");
    // No texture was added under this name: asking for one yields the texture behind the sprite,
    // the same object and not a second decode.
    EXPECT_EQ(bundle->LoadAsset("login_bg", AssetTypes::Texture2D()), sprite->GetTexture());
    EXPECT_EQ(bundle->LoadAsset("login_bg", AssetTypes::Object()), sprite);  // first in order

    // A name that exists under another kind counts as missing; the result is null, not an asset of
    // the wrong type.
    EXPECT_FALSE(bundle->LoadAsset("LoginPanel", AssetTypes::Sprite()));
    EXPECT_FALSE(bundle->LoadAsset("nothing", AssetTypes::Object()));
    EXPECT_FALSE(bundle->LoadAsset("LoginPanel", AssetTypes::AudioClip()));

    // A prefab resolves its sprites in its own bundle.
    auto prefab = bundle->LoadAsset<Prefab>("LoginPanel", AssetTypes::GameObject());
    ASSERT_TRUE(prefab);
    auto go = prefab->Instantiate(nullptr);
    ASSERT_TRUE(go);
    ASSERT_TRUE(go->GetComponent<Image>());
    // Pointer equality shows that the prefab uses the sprite already loaded above instead of
    // making its own.
    EXPECT_EQ(go->GetComponent<Image>()->GetSprite(), sprite);

    EXPECT_EQ(bundle->GetAllAssetNames(),
              (std::vector<std::string>{"BaseLogic_Main.lua.bytes", "LoginPanel", "login_bg", "login_bg"}));
}

TEST_F(AssetBundleTest, RefusesEveryTruncationAndForeignBytes) {
    const std::string good = SmallBundle();
    std::string err;
    // Runs from the empty string to one byte short of the whole bundle, so a cut inside the
    // header, the entry table and the data is each tried.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(AssetBundle::LoadFromMemory(good.substr(0, n), &err)) << "prefix " << n;
        EXPECT_FALSE(err.empty());
    }
    // Works on a fresh copy, so each case carries one damaged byte and the error can be pinned to
    // it.
    auto patched = [&](size_t at, char v) {
        std::string b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        std::string bytes;
        std::string expect;
    };
    // The bundle holds four assets. A count of 100 needs more entries than the file has room for,
    // while 3 leaves the fourth entry's bytes unclaimed. The byte after the first kind byte
    // belongs to the kind as well, so a check of the low byte alone would miss it. For offset and
    // size, +7 is the top byte of an eight-byte field, and 0x7f there makes the value far larger
    // than the file.
    const Case cases[] = {
        {good + "x", "truncated or padded"},
        {patched(0, 'X'), "bad signature"},
        {patched(8, 2), "version 2"},
        {patched(12, 100), "too small"},                            // asset count
        {patched(BundleFile::kHeaderSize, 9), "unknown asset kind"},  // first entry's kind
        {patched(BundleFile::kHeaderSize + 1, 1), "unknown asset kind"},
        {patched(BundleFile::kHeaderSize + 12 + 7, 0x7f), "outside the data area"},  // offset
        {patched(BundleFile::kHeaderSize + 20 + 7, 0x7f), "outside the data area"},  // size
        {patched(12, 3), "stray bytes"},
        {std::string(64, '\0'), "bad signature"},
    };
    for (const auto& c : cases) {
        // Cleared so that a message from the previous case cannot satisfy this one.
        err.clear();
        EXPECT_FALSE(AssetBundle::LoadFromMemory(c.bytes, &err));
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
}

TEST_F(AssetBundleTest, UnloadKeepsOrDestroysWhatWasLoaded) {
    for (bool bDestroy : {false, true}) {
        auto bundle = AssetBundle::LoadFromMemory(SmallBundle());
        ASSERT_TRUE(bundle);
        // The count is compared with this earlier value, not with zero, because other bundles may
        // be open, such as one held by a static.
        const size_t open = AssetBundle::OpenCount();
        auto text = bundle->LoadAsset("BaseLogic_Main.lua.bytes", AssetTypes::TextAsset());
        auto prefab = bundle->LoadAsset<Prefab>("LoginPanel", AssetTypes::GameObject());
        auto tex = bundle->LoadAsset("login_bg", AssetTypes::Texture2D());
        bundle->Unload(bDestroy);
        EXPECT_TRUE(bundle->IsUnloaded());
        EXPECT_EQ(AssetBundle::OpenCount(), open - 1);
        EXPECT_FALSE(bundle->LoadAsset("BaseLogic_Main.lua.bytes", AssetTypes::TextAsset()));
        EXPECT_EQ(text->IsDestroyed(), bDestroy);
        EXPECT_EQ(tex->IsDestroyed(), bDestroy);
        // A prefab loaded earlier can still be instantiated after a plain unload; after a
        // destroying one it yields null.
        EXPECT_EQ(static_cast<bool>(prefab->Instantiate(nullptr)), !bDestroy);
    }
}

// Constructed before main, so destroyed at exit after everything the engine set up on first use
// (the registry of open bundles included): the bundle closes while the statics die.
static std::shared_ptr<AssetBundle> g_bundleHeldUntilExit;

// The real check comes after the last line: the bundle is released during static destruction, and
// a fault there shows as a bad exit of the process, not as a failed expectation.
TEST_F(AssetBundleTest, ABundleHeldByAStaticClosesSafelyAtExit) {
    g_bundleHeldUntilExit = AssetBundle::LoadFromMemory(SmallBundle());
    ASSERT_TRUE(g_bundleHeldUntilExit);
    EXPECT_TRUE(g_bundleHeldUntilExit->Contains("LoginPanel"));
}

TEST_F(AssetBundleTest, AsyncOpenDecodesOffTheMainThreadAndReportsBadBytes) {
    auto good = AssetBundle::LoadFromMemoryAsync(SmallBundle());
    auto bad = AssetBundle::LoadFromMemoryAsync(std::string(10, 'z'));
    // Frames have to run for the requests to be seen as done; the limit turns a request that hangs
    // into a failure.
    ASSERT_TRUE(E().RunUntil([&] { return good->IsDone() && bad->IsDone(); }, 100000));
    auto bundle = good->GetAssetBundle();
    ASSERT_TRUE(bundle);
    // Asking again returns the same bundle; the first call does not hand it over for good.
    EXPECT_EQ(good->GetAssetBundle(), bundle);
    EXPECT_TRUE(good->GetError().empty());
    EXPECT_FALSE(bad->GetAssetBundle());
    EXPECT_NE(bad->GetError().find("not a bundle"), std::string::npos);

    // Decoded on the main thread: done at once, seen by a waiting routine in the same frame.
    auto load = bundle->LoadAssetAsync("login_bg", AssetTypes::Sprite());
    ASSERT_TRUE(load->IsDone());
    EXPECT_EQ(load->GetAsset(), bundle->LoadAsset("login_bg", AssetTypes::Sprite()));
}

// The worker wakes the host's wait between frames when it has opened the bundle.
TEST(AssetBundleRealClockTest, AFinishedOpenEndsTheWaitBetweenFrames) {
    Engine e(engine::EngineConfig{});
    auto open = AssetBundle::LoadFromMemoryAsync(SmallBundle());
    const auto t0 = std::chrono::steady_clock::now();
    while (!open->IsDone()) {
        // The wait may last twice as long as the 15 seconds allowed below, so a missing wake fails
        // the test instead of just slowing it. A finish that falls between the IsDone check and
        // this call must end the wait too.
        e.WaitForNextFrame(30.0);
        ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15.0);
    }
    EXPECT_TRUE(open->GetAssetBundle());
}

TEST(AssetBundleRealClockTest, AsyncOpensFinishOnTheWorkerWhileFramesRun) {
    engine::EngineConfig cfg;  // steady clock: the result shows whenever the worker is done
    Engine e(cfg);
    std::vector<std::shared_ptr<AssetBundleCreateRequest>> opens;
    // The eight opens are queued before the first frame runs, so they are pending together and the
    // loop below waits for the last of them.
    for (int i = 0; i < 8; ++i) opens.push_back(AssetBundle::LoadFromMemoryAsync(SmallBundle()));
    ASSERT_TRUE(e.RunUntil([&] {
        for (auto& o : opens)
            if (!o->IsDone()) return false;
        return true;
    }, 1000000));
    for (auto& o : opens) {
        auto b = o->GetAssetBundle();
        ASSERT_TRUE(b);
        EXPECT_TRUE(b->LoadAsset("LoginPanel", AssetTypes::GameObject()));
    }
}

TEST_F(AssetBundleTest, PrefabsFindSpritesInOtherOpenBundles) {
    BundleBuilder atlas, ui;
    ASSERT_TRUE(atlas.AddSprite("icon", PngBytes(8, 8)));
    ASSERT_TRUE(ui.AddPrefab("Panel", PrefabJson("Panel", "icon")));
    auto a = AssetBundle::LoadFromMemory(atlas.Build());
    auto u = AssetBundle::LoadFromMemory(ui.Build());
    // The ui bundle has no icon of its own, so the name is looked up in the other open bundles.
    // The atlas must therefore still be open when Instantiate runs.
    auto go = u->LoadAsset<Prefab>("Panel", AssetTypes::GameObject())->Instantiate(nullptr);
    ASSERT_TRUE(go);
    EXPECT_EQ(go->GetComponent<Image>()->GetSprite(), a->LoadAsset("icon", AssetTypes::Sprite()));
}

TEST(BundleBuilderTest, RefusesBadAssets) {
    BundleBuilder b;
    std::string err;
    EXPECT_FALSE(b.AddTextAsset("", "x", &err));
    // The explicit length keeps the zero byte inside the name; without it the string would end at
    // "a" and be a valid name.
    EXPECT_FALSE(b.AddTextAsset(std::string("a\0b", 3), "x", &err));
    EXPECT_TRUE(b.AddTextAsset("a", "x", &err));
    // A name may be used once per kind; SmallBundle shows that a sprite and a text asset can share
    // one.
    EXPECT_FALSE(b.AddTextAsset("a", "y", &err));
    EXPECT_NE(err.find("two TextAsset assets named \"a\""), std::string::npos);
    EXPECT_FALSE(b.AddSprite("s", "GIF89a", &err));
    EXPECT_FALSE(b.AddPrefab("p", "{\"version\": 2}", &err));
    // The refused calls left nothing behind: one successful add, one asset.
    EXPECT_EQ(b.Count(), 1u);
}

TEST(ManifestDataTest, CompleteListsPutDeeperBundlesFirstAndCyclesAreRefused) {
    ManifestData m;
    // An entry is name, direct dependencies, complete list. The last is left empty for
    // ComputeAllDependencies to fill.
    m.bundles = {{"ui/login.abpack", {"common.abpack", "atlas.abpack"}, {}},
                 {"common.abpack", {"font.abpack"}, {}},
                 {"atlas.abpack", {"font.abpack"}, {}},
                 {"font.abpack", {}, {}}};
    std::string err;
    ASSERT_TRUE(m.ComputeAllDependencies(&err)) << err;
    // Both common and atlas need font. Following common first puts font, then common in the list;
    // atlas comes next and finds font already there, so it appears once and ahead of both. A
    // loader can open the bundles in this order.
    EXPECT_EQ(m.bundles[0].all, (std::vector<std::string>{"font.abpack", "common.abpack", "atlas.abpack"}));

    auto decoded = ManifestData::Decode(m.Encode(), &err);
    ASSERT_TRUE(decoded) << err;
    AssetBundleManifest manifest("AssetBundleManifest", *decoded);
    EXPECT_EQ(manifest.GetAllAssetBundles(),
              (std::vector<std::string>{"ui/login.abpack", "common.abpack", "atlas.abpack", "font.abpack"}));
    EXPECT_EQ(manifest.GetDirectDependencies("ui/login.abpack"), m.bundles[0].direct);
    EXPECT_EQ(manifest.GetAllDependencies("ui/login.abpack"), m.bundles[0].all);
    EXPECT_TRUE(manifest.GetAllDependencies("nope").empty());

    ManifestData cyc;
    cyc.bundles = {{"a", {"b"}, {}}, {"b", {"a"}, {}}};
    EXPECT_FALSE(cyc.ComputeAllDependencies(&err));
    EXPECT_NE(err.find("cycle"), std::string::npos);
    ManifestData unknown;
    unknown.bundles = {{"a", {"zz"}, {}}};
    // A dependency that the manifest does not list is an error, not an entry to be skipped.
    EXPECT_FALSE(unknown.ComputeAllDependencies(&err));

    // Stored lists that would let a loader wait on itself are refused when read.
    struct Case {
        ManifestData data;
        const char* expect;
    };
    // The complete lists are written by hand here, because ComputeAllDependencies would not
    // produce them. In the "not closed" case a lists b and b lists c, but a lacks c, so a loader
    // that trusts a's list would open it with c missing.
    const Case bad[] = {
        {{{{"a", {}, {"a"}}}}, "depends on itself"},
        {{{{"a", {}, {"b"}}, {"b", {}, {"a"}}}}, "cycle"},
        {{{{"a", {}, {"b"}}, {"b", {}, {"c"}}, {"c", {}, {}}}}, "not closed"},
        {{{{"a", {"b"}, {}}, {"b", {}, {}}}}, "direct dependency missing"},
        {{{{"a", {}, {}}, {"a", {}, {}}}}, "listed twice"},
    };
    for (const auto& c : bad) {
        err.clear();
        // Encode writes the lists as they are, so it is Decode that has to catch them.
        EXPECT_FALSE(ManifestData::Decode(c.data.Encode(), &err));
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
    std::string enc = m.Encode();
    for (size_t n = 0; n < enc.size(); ++n) EXPECT_FALSE(ManifestData::Decode(enc.substr(0, n), &err)) << n;
}

TEST(AssetTypesTest, CoreTypesAreFoundByFullNameOnly) {
    // The addresses are compared: a lookup returns the same type object as the accessor, so types
    // can be told apart by identity.
    EXPECT_EQ(AssetTypes::FindCore("KestrelEngine.Sprite"), &AssetTypes::Sprite());
    EXPECT_EQ(AssetTypes::FindCore("KestrelEngine.GameObject"), &AssetTypes::GameObject());
    EXPECT_EQ(AssetTypes::FindCore("Sprite"), nullptr);
    EXPECT_EQ(AssetTypes::FindCore("KestrelEngine.AudioClip"), nullptr);  // media module
    EXPECT_EQ(AssetTypes::AudioClip().GetName(), "AudioClip");
}

// A bundle file read through file:// is mapped, not copied: its text assets are views into the
// mapping. They stay valid while the bundle is open and after an unload that keeps loaded
// assets (their holders keep the bytes); loads are refused once it is unloaded, and an unload
// with destroying destroys them.
TEST_F(AssetBundleTest, MappedBundleAssetsAreViewsValidWhileOpenAndRefusedAfterUnload) {
    BundleBuilder b;
    const std::string big(300 * 1024, 'b');
    ASSERT_TRUE(b.AddTextAsset("big", big));
    ASSERT_TRUE(b.AddTextAsset("small", "small one"));
    kestrel::test::WriteFileBytes(m_root / "views.abpack", b.Build());

    auto request = WebRequest::Get("file://" + (m_root / "views.abpack").string());
    request->Send();
    // No frame has run since Send: a file request completes within the call.
    ASSERT_TRUE(request->IsDone());
    // The bytes are taken before the request is released and stay usable after it.
    SharedBytes bytes = request->TakeBytes();
    request->Release();
    std::string err;
    auto bundle = AssetBundle::LoadFromMemory(bytes, &err);
    ASSERT_TRUE(bundle) << err;
    auto asset = bundle->LoadAsset<TextAsset>("big", AssetTypes::TextAsset());
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->GetBytes(), big);
    // A view: the asset's bytes lie inside the bundle's bytes.
    EXPECT_GE(asset->GetBytes().data(), bytes.data());
    // Together with the check above this places the whole asset, end included, inside the mapping;
    // a copy would lie elsewhere.
    EXPECT_LE(asset->GetBytes().data() + asset->GetBytes().size(), bytes.data() + bytes.size());
    // Drops the test's own hold, so that from here the bundle and the asset must keep the mapping
    // alive. It has to follow the pointer checks, which read bytes.
    bytes = {};

    bundle->Unload(false);
    EXPECT_FALSE(bundle->LoadAsset("small", AssetTypes::TextAsset()));
    EXPECT_FALSE(bundle->LoadAsset("big", AssetTypes::TextAsset()));
    EXPECT_EQ(asset->GetBytes(), big);  // its holder keeps the mapping

    // The second round uses bytes from a string instead of a mapping; building twice from one
    // builder is fine.
    auto again = AssetBundle::LoadFromMemory(SharedBytes::FromString(b.Build()), &err);
    ASSERT_TRUE(again) << err;
    auto small = again->LoadAsset<TextAsset>("small", AssetTypes::TextAsset());
    ASSERT_TRUE(small);
    again->Unload(true);
    EXPECT_TRUE(small->IsDestroyed());
    EXPECT_FALSE(again->LoadAsset("small", AssetTypes::TextAsset()));
}

// Unscrambling writes into a pooled buffer: the next open of a bundle that fits reuses it.
TEST(SharedBytesTest, BuffersGoBackToThePoolAndAreReused) {
    const char* first = nullptr;
    {
        // The inner scope decides when the buffer is given back: it ends with slice as the last
        // holder.
        SharedBytes::Buffer buffer(1 << 20);
        // Kept as an address to compare with and not read through, since the buffer is gone from
        // this scope by the time of the last comparison.
        first = buffer.data();
        SharedBytes frozen = std::move(buffer).Freeze();
        SharedBytes slice = frozen.Slice(10, 20);
        frozen = {};
        EXPECT_EQ(slice.data(), first + 10);  // the slice keeps the buffer
    }
    // Half the earlier size, so the pooled buffer is large enough and must be handed out again at
    // the same address.
    SharedBytes::Buffer next(1 << 19);
    EXPECT_EQ(next.data(), first);
    // Slicing empty bytes past their end gives an empty result instead of failing.
    EXPECT_EQ(SharedBytes().Slice(5, 5).size(), 0u);
    std::string err;
    EXPECT_FALSE(SharedBytes::MapFile("/nonexistent/file", &err));
    EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}
