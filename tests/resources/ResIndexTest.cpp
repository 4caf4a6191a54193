/*
 * Checks how index text becomes a table of resource entries keyed by number, and how
 * ResourceManager then uses that table. The first tests pass strings straight to ResIndexFile's
 * static functions and look at the entries, the return value and the log. The later ones put index
 * or manifest files on disk, run the manager's initialisation and query it by id, name or type.
 * Completion callbacks set a flag or raise a counter, so a failed initialisation shows up as a
 * callback that did not run.
 */
#include <gtest/gtest.h>

#include "ResourceTestFixture.h"
#include "resources/ResIndexFile.h"

namespace kestrel {
namespace {

using test::LogRecorder;

class ResIndexTest : public test::ResourceTest {};

TEST(ResIndexFileTest, LinesIdsAndFields) {
    // The literal is in two pieces because a hex escape takes as many hex digits as follow it, so
    // "\xBFa" would be read as one oversized escape. The input covers a dropped byte order mark,
    // "\r\n" as a single break and a lone "\r" as a break.
    EXPECT_EQ(ResIndexFile::SplitLines("\xEF\xBB\xBF" "a\nb\r\nc\rd\n"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_EQ(ResIndexFile::SplitLines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_TRUE(ResIndexFile::SplitLines("").empty());
    struct Case {
        const char* text;
        bool bOk;
        int value;
    };
    // Blanks around the number are ignored, but one inside it fails. The range cases sit on both
    // sides of the limit: 2147483647 is accepted, 2147483648 is not.
    const Case ids[] = {{"12", true, 12},       {" -7 ", true, -7},          {"+3", true, 3},
                        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
                        {"2147483648", false, 0}, {"1x", false, 0},        {"", false, 0},
                        {"-", false, 0},          {"0x10", false, 0},      {"1 2", false, 0}};
    for (const auto& c : ids) {
        int v = 0;
        EXPECT_EQ(ResIndexFile::ParseId(c.text, v), c.bOk) << c.text;
        // The output value is compared only after success; what a failed parse leaves in it is not
        // part of the contract tested here.
        if (c.bOk) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(ResIndexTest, BundleIndexReadsEveryLineAndStopsAtTheFirstBadOne) {
    LogRecorder log;
    ResIndexFile::Index index;
    // A final line break adds no entry; fields are stored untrimmed.
    EXPECT_TRUE(ResIndexFile::ReadBundleIndex("12|ui/login|LoginPanel|Sprite\n 13 | x | y | z\n", index));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[12].ABN, "ui/login.abpack");
    EXPECT_EQ(index[12].Name, "LoginPanel");
    EXPECT_EQ(index[12].Type, "Sprite");
    // The second line shows the difference between fields: " 13 " still parses as id 13, while " x
    // " keeps its blanks and gets the suffix after them.
    EXPECT_EQ(index[13].ABN, " x .abpack");
    EXPECT_EQ(index[13].Type, " z");

    struct Case {
        const char* text;
        size_t entries;  // entries kept
        const char* error;
    };
    const Case bad[] = {
        {"1|a|b|c\n\n2|a|b|c\n", 1, "索引文件出问题了 str="},
        {"1|a|b|c\n2|a|b\n", 1, "索引文件出问题了 str=2|a|b"},
        {"1|a|b|c|d\n", 0, "索引文件出问题了 str=1|a|b|c|d"},
        {"1|a|b|c\n2|a|b|c\n1|x|y|z\n3|a|b|c\n", 2, "索引文件出现Id重复 Id=1   linedata=1|x|y|z"},
        {"1|a|b|c\nx|a|b|c\n", 1, "not a decimal 32-bit integer"},
    };
    for (const auto& c : bad) {
        LogRecorder l;
        ResIndexFile::Index idx;
        EXPECT_FALSE(ResIndexFile::ReadBundleIndex(c.text, idx)) << c.text;
        EXPECT_EQ(idx.size(), c.entries) << c.text;
        // Calling back() on an empty vector is undefined, so this has to be a fatal check; it
        // leaves the whole test, not just this case.
        ASSERT_FALSE(l.lines.empty());
        EXPECT_NE(l.lines.back().find(c.error), std::string::npos) << l.lines.back();
    }
    // The empty line's error ends right after its prefix: the raw line is empty.
    LogRecorder l;
    ResIndexFile::Index idx;
    ResIndexFile::ReadBundleIndex("1|a|b|c\n\n", idx);
    ResIndexFile::ReadBundleIndex("\n", idx);
    EXPECT_EQ(l.lines.back(), "ERROR 索引文件出问题了 str=");
}

TEST_F(ResIndexTest, LocalIndexSkipsShortAndOddLinesAndNormalisesThePath) {
    ResIndexFile::Index index;
    const std::string prefix = "Assets/" + AppConst::PlatWorkName + "/";
    // Six lines go in and two survive. "1|", "ab", "7|a|b" and "8" are passed over without making
    // the result false, unlike in the bundle index, where a malformed line ends the read.
    EXPECT_TRUE(ResIndexFile::ReadLocalIndex("5|ui\\login.png \n1|\nab\n7|a|b\n8\n9|  pic.png\r\n", prefix, index));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[5].Name, "Assets/Platform/ui/login.png");
    // A local entry has only a name; code that reads ABN or Type must expect them to be unset.
    EXPECT_FALSE(index[5].ABN);
    EXPECT_FALSE(index[5].Type);
    EXPECT_EQ(index[9].Name, "Assets/Platform/  pic.png");  // only the whole name is trimmed
    LogRecorder log;
    // The duplicate check covers what the index already holds, not just the text of one call: id 5
    // came from the previous read.
    EXPECT_FALSE(ResIndexFile::ReadLocalIndex("5|again.png\n", prefix, index));
    EXPECT_TRUE(log.Contains("索引文件出现Id重复 Id=5   linedata=5|again.png"));
}

TEST_F(ResIndexTest, ManagerReadsTheIndexOnceAndReportsFailuresWithoutCompleting) {
    int done = 0;
    {
        LogRecorder log;
        m_res->ResIndexFileInitDynamic([&] { ++done; });
        EXPECT_EQ(done, 0);  // no file
        EXPECT_TRUE(log.Contains("AbAssetsId.txt"));
    }
    WriteIndex("1|a|b|TextAsset\n2|a|c|TextAsset\n");
    m_res->ResIndexFileInitDynamic([&] { ++done; });
    // The callback has run by the time the call returns; no frames are needed.
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(m_res->GetResInfo(2));
    EXPECT_EQ(m_res->GetResInfo(2)->Name, "c");
    EXPECT_FALSE(m_res->GetResInfo(3));
    // A second initialisation finds its first identifier present: duplicate, no completion.
    LogRecorder log;
    m_res->ResIndexFileInitDynamic([&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(log.Contains("索引文件出现Id重复 Id=1   linedata=1|a|b|TextAsset"));
}

TEST_F(ResIndexTest, LocalModeReadsTheLocalIndexAndNeverLoads) {
    AppConst::LOADLOCALRES = true;
    // The local index is read relative to the working directory (the project folder).
    const auto cwd = std::filesystem::current_path();
    test::WriteFileBytes(m_root / "Assets/Platform/AssetsId.txt", "5|ui\\login.png \n");
    // The working directory belongs to the whole process. It is put back right after Initialize,
    // ahead of the first ASSERT, because a fatal failure returns early and would leave later tests
    // in the wrong folder.
    std::filesystem::current_path(m_root);
    LogRecorder log;
    bool bDone = false;
    m_res->Initialize("StreamingAssets", [&] { bDone = true; });
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(bDone);
    EXPECT_TRUE(log.Contains("------本地加载----------"));
    ASSERT_TRUE(m_res->GetResInfo(5));
    EXPECT_EQ(m_res->GetResInfo(5)->Name, "Assets/Platform/ui/login.png");
    bool bCalled = false;
    // Id 5 is in the index, yet its callback does not run even after five frames. Id 6 is unknown
    // and is reported in the log instead.
    m_res->LoadResource(5, [&](const ResourceManager::Objects&) { bCalled = true; });
    E().RunFrames(5);
    EXPECT_FALSE(bCalled);
    m_res->LoadResource(6, [&](const ResourceManager::Objects&) { bCalled = true; });
    EXPECT_TRUE(log.Contains("资源加载出错 不包含该Id的索引  Id=6"));
    EXPECT_FALSE(bCalled);
}

TEST_F(ResIndexTest, RealAssetPathRules) {
    // The table comes from the manifest; short names are the part after the last "/".
    WriteManifest({{"login_plat.abpack", {}}, {"ui/common_plat.abpack", {}}, {"other/common_plat.abpack", {}},
                   {"login.abpack_plat.abpack", {}}, {"streamingassets_plat.abpack", {}}});
    // An empty index is valid, so Initialize still completes.
    WriteIndex("");
    LogRecorder init;
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(init.Contains("Initialize same AbName: common_plat.abpack"));
    EXPECT_EQ(m_res->AbName2Manifest().at("common_plat.abpack"), "ui/common_plat.abpack");  // first kept

    struct Case {
        const char* name;
        const char* expect;  // "" = null
    };
    const Case hall[] = {
        {"StreamingAssets", "StreamingAssets_plat.abpack"},          // exact case only
        {"STREAMINGASSETS", "streamingassets_plat.abpack"},          // looked up like any other
        {"login_plat.abpack", "login_plat.abpack"},                  // index "login_plat"
        {"Login_Plat.abpack", "login_plat.abpack"},
        {"login.abpack", "login.abpack_plat.abpack"},                // index "login"
        {"common_plat.abpack", "ui/common_plat.abpack"},
        {"ui/Login.abpack", "ui/login.abpack_plat.abpack"},          // a folder: no lookup
        {"missing.abpack", ""},
        {"../x.abpack", ""},                                         // would leave the data folder
    };
    for (const auto& c : hall) {
        LogRecorder log;
        auto got = m_res->GetRealAssetPath(c.name);
        EXPECT_EQ(got.value_or(""), c.expect) << c.name;
        // Tests the first character: "" starts with the terminator, which marks the cases that
        // must yield no path and log an error.
        if (!*c.expect) {
            EXPECT_TRUE(log.Contains("GetRealAssetPath Error:>>")) << c.name;
        }
    }
    LogRecorder log;
    m_res->GetRealAssetPath("Missing.abpack");
    // The message shows the name as it was looked up, lower-cased and with the extension added,
    // not the argument as given.
    EXPECT_TRUE(log.Contains("GetRealAssetPath Error:>>missing.abpack_plat.abpack"));

    // The new manager is not initialised, so it has no manifest table. Both names resolve without
    // one: the first contains a folder, the second is the special manifest name. Here the
    // extension is plain ".abpack", which is not added twice.
    MakeManager(FaceType::eGame);
    EXPECT_EQ(m_res->GetRealAssetPath("ui/Login.abpack").value_or(""), "ui/login.abpack");
    EXPECT_EQ(m_res->GetRealAssetPath("StreamingAssets").value_or(""), "StreamingAssets.abpack");
}

TEST_F(ResIndexTest, TypeNamesResolveThroughTheNamespacePrefixAndAreCached) {
    // Addresses are compared: a type name must lead to the one shared type object, with or without
    // the namespace prefix.
    EXPECT_EQ(m_res->GetUObjectType("Sprite"), &engine::AssetTypes::Sprite());
    EXPECT_EQ(m_res->GetUObjectType("KestrelEngine.TextAsset"), &engine::AssetTypes::TextAsset());
    EXPECT_EQ(m_res->GetUObjectType("AudioClip"), &engine::AssetTypes::AudioClip());
    EXPECT_EQ(m_res->GetUObjectType("VideoClip"), &engine::AssetTypes::VideoClip());
    for (int i = 0; i < 2; ++i) {  // not cached: reported every time
        LogRecorder log;
        EXPECT_EQ(m_res->GetUObjectType("Sound"), nullptr);
        EXPECT_TRUE(log.Contains("没有对应的类型: Sound"));
    }
    EXPECT_EQ(m_res->GetUObjectType("KestrelEngine.Nothing"), nullptr);
}

}  // namespace
}  // namespace kestrel
