// kestrel-pack must neither destroy its user's files nor pack files from outside the source
// tree, and what it signs must say what each list is for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boot/TextUtil.h"
#include "scripting/Util.h"
#include "support/BundleFixtures.h"
#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"
#include "update/DeploymentSignature.h"
#include "update/SignatureEnvelope.h"

namespace fs = std::filesystem;
using namespace kestrel;
using namespace kestrel::test;

namespace {

const std::string kPack = std::string(KESTREL_BINARY_DIR) + "/apps/pack/kestrel-pack";

ProcessResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), kPack);
    return RunProcess(args);
}

// A hall's source tree, or a game's (whose publish.json names no servers).
void WriteTree(const fs::path& src, const std::string& app, bool bGame = false) {
    WriteFileBytes(src / "bundles/common_plat/notes.txt", "common notes");
    WriteFileBytes(src / "lua/BaseLogic/Main.lua", "function Main() end\n");
    WriteFileBytes(src / "files/config/extra.json", "{}");
    WriteFileBytes(src / "publish.json", bGame ? R"({"app": ")" + app + R"(", "ext": ".abpack"})"
                                               : R"({"app": ")" + app + R"(", "servers": ["http://127.0.0.1:1/"]})");
}

// Every entry below dir: its kind, its bytes' MD5 or its link target. Equal before and after
// means nothing was changed, added or removed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_symlink())
            out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[rel] = "file " + Util::md5(ReadFileBytes(it->path()));
        else
            out[rel] = "folder";
    }
    return out;
}

std::string Key(const fs::path& file) { return *DeploymentSignature::ParseKey(ReadFileBytes(file)); }

}  // namespace

TEST(PackSafetyTest, PublishRefusesWhatWouldDestroyOrLeakAndLeavesTheSourceAlone) {
    TempDir t;
    const fs::path src = t.path / "src";
    WriteTree(src, "hall");
    WriteFileBytes(t.path / "secret.txt", "the user's secret");
    // Sources that each hold one link out of the tree, in each folder that is packed.
    for (const char* sub : {"bundles/common_plat", "lua", "files"}) {
        const fs::path s = t.path / ("linked-" + std::string(sub).substr(0, std::string(sub).find('/')));
        WriteTree(s, "hall");
        fs::create_symlink(t.path / "secret.txt", s / sub / "stolen.txt");
    }
    WriteTree(t.path / "linked-folder", "hall");
    fs::create_directory_symlink(t.path, t.path / "linked-folder/files/up");
    WriteTree(t.path / "game-linked", "cards", true);
    fs::create_symlink(t.path / "secret.txt", t.path / "game-linked/lua/stolen.lua");
    // A published tree that holds a source tree, and a folder of something else.
    WriteFileBytes(t.path / "outer/Android/ping.txt", "ping\n");
    WriteFileBytes(t.path / "outer/app/hall.txt", "{}");
    WriteTree(t.path / "outer/src", "hall");
    WriteFileBytes(t.path / "documents/letter.txt", "dear");
    WriteFileBytes(t.path / "wrong-type.json", R"({"bundleScramble": 5})");
    WriteFileBytes(t.path / "wrong-timeout.json", R"({"uploadTimeoutSeconds": "soon"})");
    ASSERT_EQ(Pack({"keygen", "-o", (t.path / "keys/k").string()}).exitCode, 0);
    const std::string key = (t.path / "keys/k.key").string();
    ASSERT_EQ(Pack({"publish", src.string(), "-o", (t.path / "signed").string(), "--sign", key, "--version", "50"}).exitCode, 0);

    const std::string s = src.string(), o = (t.path / "out").string();
    struct Case {
        std::vector<std::string> args;
        const char* expect;
    } cases[] = {
        {{"publish", s, "-o", s, "--force"}, "is the source tree"},
        {{"publish", s, "-o", s + "/", "--force"}, "is the source tree"},
        {{"publish", s, "-o", s + "/www"}, "or inside it"},
        {{"publish", s, "-o", s + "/bundles/", "--force"}, "or inside it"},
        {{"publish", s, "-o", (t.path / "src/../src/lua").string(), "--force"}, "or inside it"},
        {{"publish", (t.path / "outer/src").string(), "-o", (t.path / "outer").string(), "--force"},
         "is inside the output folder"},
        {{"publish", s, "-o", o, "--game", (t.path / "outer/src").string(), "--force"}, ""},  // (below: a game)
        {{"publish", s, "-o", (t.path / "documents").string(), "--force"}, "holds no published tree"},
        {{"publish", (t.path / "linked-bundles").string(), "-o", o}, "bundles/common_plat/stolen.txt is a symbolic link to"},
        {{"publish", (t.path / "linked-lua").string(), "-o", o}, "lua/stolen.txt is a symbolic link to"},
        {{"publish", (t.path / "linked-files").string(), "-o", o}, "outside the source tree: not packed"},
        {{"publish", (t.path / "linked-folder").string(), "-o", o}, "files/up is a symbolic link to"},
        {{"publish", s, "-o", o, "--game", (t.path / "game-linked").string()}, "lua/stolen.lua is a symbolic link"},
        {{"--deployment", (t.path / "wrong-type.json").string(), "publish", s, "-o", o}, "\"bundleScramble\" needs"},
        {{"--deployment", (t.path / "wrong-timeout.json").string(), "publish", s, "-o", o}, "\"uploadTimeoutSeconds\" needs"},
        {{"publish", s, "-o", (t.path / "signed").string(), "--force", "--sign", key, "--version", "50"},
         "--version 50 is not above version 50"},
        {{"publish", s, "-o", (t.path / "signed").string(), "--force", "--sign", key, "--version", "7"},
         "--version 7 is not above version 50"},
        {{"publish", s, "-o", o, "--sign", key, "--expires", "0"}, "--expires takes a number of days from 1"},
        {{"publish", s, "-o", o, "--version", "9"}, "--version and --expires need --sign"},
        {{"sign", (t.path / "documents/letter.txt").string(), "--key", key, "--role", "hall", "--app", "a b"},
         "--app must be"},
        {{"sign", (t.path / "documents/letter.txt").string(), "--key", key, "--role", "admin", "--app", "x"}, "admin"},
    };
    // The game inside a published output: refused like the hall would be.
    cases[6].args = {"publish", s, "-o", (t.path / "outer").string(), "--game", (t.path / "outer/src").string(), "--force"};
    cases[6].expect = "is inside the output folder";

    const auto before = Snapshot(t.path);
    for (const auto& c : cases) {
        auto r = Pack(c.args);
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3];
        // kestrel-pack's own refusals end with 1; a value the command line refuses, with its own code.
        EXPECT_EQ(r.exitCode == 1, c.args[0] != "sign" || c.args.back() != "x") << what << ": " << r.output;
        EXPECT_NE(r.exitCode, 0) << what;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << what << ": " << r.output;
        // One clear line says why.
        if (r.exitCode == 1) {
            size_t errors = 0;
            for (size_t at = r.output.find("kestrel-pack: error: "); at != std::string::npos;
                 at = r.output.find("kestrel-pack: error: ", at + 1))
                ++errors;
            EXPECT_EQ(errors, 1u) << r.output;
        }
        EXPECT_EQ(Snapshot(t.path), before) << what << " changed the folder";
    }
    EXPECT_FALSE(fs::exists(o));
}

TEST(PackSafetyTest, TrailingSlashLinksInsideAndLargeFilesStream) {
    TempDir t;
    const fs::path src = t.path / "src";
    WriteTree(src, "hall");
    // A link that stays inside the tree is packed as the file it names.
    WriteFileBytes(src / "shared/readme.txt", "inside");
    fs::create_symlink(src / "shared/readme.txt", src / "files/readme.txt");
    // A large sparse file: hashed and copied as a stream, never held whole.
    const uintmax_t big = uintmax_t{128} << 20;
    {
        WriteFileBytes(src / "files/big.bin", "");
        fs::resize_file(src / "files/big.bin", big);
    }
    const auto before = Snapshot(src);
    const std::string out = (t.path / "out").string() + "/";
    auto r = RunProcess({"/usr/bin/time", "-f", "maxrss_kb %M", kPack, "publish", src.string(), "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Snapshot(src), before);
    ASSERT_TRUE(fs::is_directory(t.path / "out/Android/hall"));
    EXPECT_EQ(ReadFileBytes(t.path / "out/Android/hall/readme.txt"), "inside");
    EXPECT_EQ(fs::file_size(t.path / "out/Android/hall/big.bin"), big);
    for (const auto& e : fs::directory_iterator(t.path))
        EXPECT_EQ(e.path().filename().string().find(".publishing-"), std::string::npos) << e.path();
    const std::string list = ReadFileBytes(t.path / "out/Android/hall/files.txt");
    EXPECT_NE(list.find("big.bin|"), std::string::npos) << list;
    EXPECT_NE(list.find("|" + std::to_string(big) + "\n"), std::string::npos) << list;
    // The whole publish stays far below the file's size (a held copy would be 128 MB; a publish
    // holds about 20 MB).
    const size_t at = r.output.find("maxrss_kb ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_LT(std::stoul(r.output.substr(at + 10)), 64u * 1024) << r.output;
    // Publishing again over "OUT/" replaces it.
    EXPECT_EQ(Pack({"publish", src.string(), "-o", out, "--force"}).exitCode, 0);
}

TEST(PackSafetyTest, SignedPublishGivesEveryListItsRoleAppVersionAndKeys) {
    TempDir t;
    const fs::path src = t.path / "src";
    WriteTree(src, "hall");
    WriteTree(t.path / "cards", "cards", true);
    for (const char* k : {"a", "b", "c"}) ASSERT_EQ(Pack({"keygen", "-o", (t.path / "keys" / k).string()}).exitCode, 0);
    auto key = [&](const char* k, const char* ext) { return (t.path / "keys" / (std::string(k) + ext)).string(); };
    const std::string out = (t.path / "out").string();
    auto r = Pack({"publish", src.string(), "-o", out, "--game", (t.path / "cards").string(), "--sign", key("a", ".key"),
                   "--sign", key("b", ".key"), "--expires", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));

    struct Expect {
        const char* list;
        const char* role;
        const char* app;
    } lists[] = {{"Android/hall/files.txt", "hall", "hall"}, {"Android/cards/files.txt", "game", "cards"},
                 {"app/hall.txt", "routes", "hall"}};
    uint64_t version = 0;
    for (const auto& l : lists) {
        auto env = SignatureEnvelope::Parse(ReadFileBytes(t.path / "out" / (std::string(l.list) + ".sig")));
        ASSERT_TRUE(env) << l.list;
        EXPECT_EQ(env->claims.role, l.role);
        EXPECT_EQ(env->claims.app, l.app);
        EXPECT_EQ(env->lines.size(), 2u);
        // The version is the publishing time; the expiry 30 days later.
        EXPECT_NEAR(static_cast<double>(env->claims.version), static_cast<double>(now), 60);
        ASSERT_TRUE(env->claims.expires);
        EXPECT_NEAR(static_cast<double>(*env->claims.expires - now), 30 * 86400.0, 60);
        EXPECT_TRUE(env->Verify(ReadFileBytes(t.path / "out" / l.list), {Key(key("a", ".pub"))}));
        EXPECT_TRUE(env->Verify(ReadFileBytes(t.path / "out" / l.list), {Key(key("b", ".pub"))}));
        version = env->claims.version;
    }
    // verify: either key is enough; it names role, app, version and expiry of every list.
    for (const char* k : {"a", "b"}) {
        auto v = Pack({"verify", out, "--key", key(k, ".pub")});
        EXPECT_EQ(v.exitCode, 0) << v.output;
        EXPECT_NE(v.output.find("ok   Android/cards/files.txt: role game, app cards, version " + std::to_string(version) +
                                ", expires 20"),
                  std::string::npos)
            << v.output;
        EXPECT_NE(v.output.find("all good"), std::string::npos);
    }
    auto untrusted = Pack({"verify", out, "--key", key("c", ".pub")});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_NE(untrusted.output.find("signed with another key"), std::string::npos) << untrusted.output;

    // A fresh publish never goes below what the output holds, even within the same second.
    ASSERT_EQ(Pack({"publish", src.string(), "-o", out, "--force", "--sign", key("a", ".key")}).exitCode, 0);
    auto again = SignatureEnvelope::Parse(ReadFileBytes(t.path / "out/app/hall.txt.sig"));
    ASSERT_TRUE(again);
    EXPECT_GT(again->claims.version, version);
    EXPECT_EQ(again->claims.expires, std::nullopt);
    ASSERT_EQ(Pack({"publish", src.string(), "-o", out, "--force", "--sign", key("a", ".key"), "--version",
                    std::to_string(again->claims.version + 10)})
                  .exitCode,
              0);
    EXPECT_EQ(SignatureEnvelope::Parse(ReadFileBytes(t.path / "out/app/hall.txt.sig"))->claims.version,
              again->claims.version + 10);

    // verify refuses a list moved to another place, an expired one, and the old one-line form.
    const std::string secret = Key(key("a", ".key"));
    const fs::path hallList = t.path / "out/Android/hall/files.txt";
    const std::string hallBytes = ReadFileBytes(hallList);
    struct Bad {
        std::string sig;
        const char* expect;
    } bad[] = {
        {SignatureEnvelope::Sign(hallBytes, {"game", "hall", 99999999999, std::nullopt}, {secret}), ""},
        {SignatureEnvelope::Sign(hallBytes, {"hall", "cards", 99999999999, std::nullopt}, {secret}),
         "signed for another list"},
        {SignatureEnvelope::Sign(hallBytes, {"routes", "hall", 99999999999, std::nullopt}, {secret}),
         "signed for another list"},
        {SignatureEnvelope::Sign(hallBytes, {"hall", "hall", 99999999999, now - 10}, {secret}), "expired"},
        {"ed25519 " + DeploymentSignature::KeyId(Key(key("a", ".pub"))) + " " +
             EncodeBase64(DeploymentSignature::SignBytes(hallBytes, secret)) + "\n",
         "old one-line form"},
    };
    for (const auto& b : bad) {
        WriteFileBytes(hallList.string() + ".sig", b.sig);
        auto v = Pack({"verify", out, "--key", key("a", ".pub")});
        // A game's role on the hall's folder is still a file list of that folder: accepted by
        // verify, which cannot know which folder is the hall (the shell checks the role).
        if (!*b.expect) {
            EXPECT_EQ(v.exitCode, 0) << v.output;
            continue;
        }
        EXPECT_EQ(v.exitCode, 1) << v.output;
        EXPECT_NE(v.output.find(b.expect), std::string::npos) << v.output;
    }
}
