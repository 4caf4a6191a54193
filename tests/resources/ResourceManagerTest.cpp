/*
 * Drives ResourceManager through load and unload cycles on real bundle files and checks delivery
 * order, reference counts and log lines. InstallHall writes the files and initialises the manager,
 * Load requests an id and notes its delivery in m_delivered, and the test then runs frames until
 * the expected deliveries have arrived. A request for a closed bundle needs frames, while one for
 * an open bundle is delivered inside the call; several tests open a bundle first for that reason.
 * A Count of -1 means the bundle has no entry in the loaded table.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ResourceTestFixture.h"

namespace kestrel {
namespace {

using test::LogRecorder;
using Objects = ResourceManager::Objects;

class ResourceManagerTest : public test::ResourceTest {
protected:
    // The hall's usual set: ui/login_plat.abpack depends on common_plat.abpack, which depends
    // on font_plat.abpack; alone_plat.abpack has no dependencies.
    void InstallHall() {
        // The files must exist before Initialize at the end, which reads the manifest and the
        // index. Bundles are opened only on demand, so a test may still replace them afterwards.
        WriteBundle("font_plat.abpack", {{"font", "F"}});
        WriteBundle("common_plat.abpack", {{"common", "C"}});
        WriteBundle("ui/login_plat.abpack", {{"LoginPanel", "L"}, {"Other", "O"}});
        WriteBundle("alone_plat.abpack", {{"a", "A"}, {"b", "B"}});
        WriteManifest({{"ui/login_plat.abpack", {"common_plat.abpack"}},
                       {"common_plat.abpack", {"font_plat.abpack"}},
                       {"font_plat.abpack", {}},
                       {"alone_plat.abpack", {}}});
        // Bundle names stand here without ".abpack", which the index reader appends. Three rows
        // are wrong on purpose: id 5 names an asset its bundle lacks, id 6 an unknown type and id
        // 7 a bundle the manifest does not list.
        WriteIndex("1|ui/login_plat|LoginPanel|TextAsset\n2|ui/login_plat|Other|TextAsset\n"
                   "3|alone_plat|a|TextAsset\n4|alone_plat|b|TextAsset\n5|alone_plat|missing|TextAsset\n"
                   "6|alone_plat|a|Sound\n7|nowhere_plat|x|TextAsset\n8|common_plat|common|TextAsset\n");
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Initialize());
    }
    // Loads an identifier and records its delivery under a label.
    void Load(int id, const std::string& label) {
        // The label is captured by value because the delivery may come frames after Load has
        // returned.
        m_res->LoadResource(id, [this, label](const Objects& objs) {
            std::string t;
            for (const auto& s : Texts(objs)) t += s;
            m_delivered.push_back(label + "=" + t);
        });
    }
    std::vector<std::string> m_delivered;
};

TEST_F(ResourceManagerTest, InitializeLoadsTheManifestBuildsTheTableAndReadsTheIndex) {
    InstallHall();
    EXPECT_EQ(m_res->AllManifest().size(), 4u);
    EXPECT_EQ(m_res->AbName2Manifest().at("login_plat.abpack"), "ui/login_plat.abpack");
    EXPECT_EQ(m_res->ResLoadDict().size(), 8u);
    EXPECT_EQ(Count("StreamingAssets_plat.abpack"), 1);  // its one request

    Load(1, "login");
    EXPECT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 100));
    EXPECT_EQ(m_delivered, std::vector<std::string>{"login=L"});

    // The manager's destruction closes everything it opened.
    const size_t open = engine::AssetBundle::OpenCount();
    // Taken before the manager is destroyed. OpenCount is a global figure, so the test checks how
    // far it falls rather than its absolute value.
    const size_t mine = m_res->LoadedAssetBundles().size();
    EXPECT_EQ(mine, 4u);  // the manifest, login and its two dependencies
    engine::DestroyImmediate(m_obj.Get());
    EXPECT_EQ(engine::AssetBundle::OpenCount(), open - mine);
}

TEST_F(ResourceManagerTest, TwoRequestsForAnUnopenedBundleAreDeliveredInArrivalOrder) {
    InstallHall();
    LogRecorder log;
    // The ids arrive as 4, 3, 5, so delivery in arrival order cannot be mistaken for delivery in
    // id order.
    Load(4, "second-id-first");
    Load(3, "then");
    Load(5, "missing");
    EXPECT_TRUE(m_res->IsLoading("alone_plat.abpack"));
    EXPECT_TRUE(m_delivered.empty());
    ASSERT_TRUE(E().RunUntil([&] { return m_delivered.size() == 3; }, 100));
    EXPECT_EQ(m_delivered, (std::vector<std::string>{"second-id-first=B", "then=A", "missing=null"}));
    // Each request adds one reference, even the one whose asset was missing and delivered as null.
    EXPECT_EQ(Count("alone_plat.abpack"), 3);
    // The routines log their totals after the delivery, so a few more frames are needed before the
    // lines are counted.
    E().RunFrames(3);
    // Each request's routine ends with its total; only one read the file.
    int totals = 0, reads = 0;
    for (const auto& l : log.lines) {
        totals += l.find("OnLoadAsset ab alone_plat.abpack, use total:") != std::string::npos;
        reads += l.find("OnLoadAssetBundle ab alone_plat.abpack, use dispose:") != std::string::npos;
    }
    EXPECT_EQ(totals, 3);
    EXPECT_EQ(reads, 1);

    // Opened and bAbAsyncLoad false: delivered inside the call.
    Load(3, "sync");
    EXPECT_EQ(m_delivered.back(), "sync=A");
}

TEST_F(ResourceManagerTest, DependenciesOpenFirstAndEachGainsOneCountPerLoad) {
    InstallHall();
    LogRecorder log;
    Load(1, "login");
    ASSERT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 200));
    // Collects bundle names in the order they were opened. The prefix "OnLoadAssetBundle ab " is
    // 21 characters long, so the name starts at at + 21 and ends before the next comma.
    std::vector<std::string> opened;
    for (const auto& l : log.lines)
        if (auto at = l.find("OnLoadAssetBundle ab "); at != std::string::npos)
            opened.push_back(l.substr(at + 21, l.find(',', at) - at - 21));
    EXPECT_EQ(opened, (std::vector<std::string>{"font_plat.abpack", "common_plat.abpack", "ui/login_plat.abpack"}));
    EXPECT_EQ(Count("ui/login_plat.abpack"), 1);
    EXPECT_EQ(Count("common_plat.abpack"), 1);  // one load of a bundle that lists it
    EXPECT_EQ(Count("font_plat.abpack"), 2);    // listed by login (complete list) and by common
    // The stored list is the complete one, with font ahead of common because common needs it. The
    // manifest in InstallHall gives login only common as a direct dependency.
    EXPECT_EQ(m_res->Dependencies().at("ui/login_plat.abpack"),
              (std::vector<std::string>{"font_plat.abpack", "common_plat.abpack"}));
    EXPECT_TRUE(log.Contains("dep2+     ui/login_plat.abpack -> font_plat.abpack |"));

    // A second bundle needing an open dependency counts it at once.
    Load(8, "common");
    // No frames have run since the request: common was already open as a dependency of login.
    EXPECT_EQ(m_delivered.back(), "common=C");
    EXPECT_EQ(Count("common_plat.abpack"), 2);

    // UnloadAssetBundle with count 2 only lowers it, but releases the dependencies once each and
    // forgets the list.
    Load(2, "other");
    // Login was open, so this load raised only its own count, from 1 to 2. Common stays at 2, one
    // for login and one for id 8, which is why a single release brings it to 1 below.
    ASSERT_EQ(Count("ui/login_plat.abpack"), 2);
    LogRecorder unload;
    // The short name is enough; it is resolved to ui/login_plat.abpack through the name table.
    m_res->UnloadAssetBundle("login_plat.abpack", false);
    EXPECT_TRUE(unload.Contains("Forbit Use UnloadAssetBundle"));
    EXPECT_EQ(Count("ui/login_plat.abpack"), 1);
    EXPECT_EQ(Count("common_plat.abpack"), 1);
    EXPECT_EQ(Count("font_plat.abpack"), 1);
    EXPECT_TRUE(unload.Contains("UnloadAssetBundleInternal---2 font_plat.abpack,1"));
    // With the list gone, the next unload of login has no dependencies left to release a second
    // time.
    EXPECT_FALSE(m_res->Dependencies().count("ui/login_plat.abpack"));
    // Down to zero: closed.
    m_res->UnloadAssetBundle("login_plat.abpack", true);
    EXPECT_EQ(Count("ui/login_plat.abpack"), -1);
    EXPECT_TRUE(unload.Contains("UnloadAssetBundleInternal---3 ui/login_plat.abpack"));
}

TEST_F(ResourceManagerTest, ARequestFromADeliveryIsServedByANestedPassAndDeliveredOnce) {
    InstallHall();
    // Opens the bundle first, so that both the outer and the inner request below are served inside
    // their calls.
    Load(3, "open");
    ASSERT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 100));
    int outer = 0;
    std::vector<std::string> order;
    m_res->LoadResource(3, [&](const Objects&) {
        ++outer;
        order.push_back("outer-begin");
        // Issued while the outer delivery is still running. It must be served at once, without
        // delivering the outer request again.
        m_res->LoadResource(4, [&](const Objects& objs) { order.push_back("inner=" + Texts(objs)[0]); });
        order.push_back("outer-end");
    });
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "inner=B", "outer-end"}));
    // Extra frames would reveal a late second delivery of the outer request.
    E().RunFrames(3);
    EXPECT_EQ(outer, 1);
    EXPECT_FALSE(m_res->HasPendingRequests("alone_plat.abpack"));
}

TEST_F(ResourceManagerTest, AsynchronousPassesDeliverInOrder) {
    AppConst::bAbAsyncLoad = true;
    InstallHall();
    Load(3, "a");
    Load(4, "b");
    ASSERT_TRUE(E().RunUntil([&] { return m_delivered.size() == 2; }, 100));
    Load(4, "again");
    EXPECT_EQ(m_delivered.size(), 3u);  // a finished asset load is seen at once, in this frame
    EXPECT_EQ(m_delivered, (std::vector<std::string>{"a=A", "b=B", "again=B"}));
}

TEST_F(ResourceManagerTest, UnloadAbClosesWhateverTheCountButNotWhileRequestsArePending) {
    InstallHall();
    Load(3, "x");
    m_res->UnloadAb(3, true, false);  // pending: nothing happens
    ASSERT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 100));
    Load(4, "y");
    ASSERT_EQ(Count("alone_plat.abpack"), 2);
    // The count is 2, yet the bundle closes: UnloadAb goes by the id's bundle and ignores how many
    // loads are outstanding, unlike UnloadAssetBundle, which lowers the count by one.
    m_res->UnloadAb(3, true, false);
    EXPECT_EQ(Count("alone_plat.abpack"), -1);

    Load(1, "login");
    ASSERT_TRUE(E().RunUntil([&] { return m_delivered.size() == 3; }, 200));
    // Each of login's dependencies is released once. Common falls from 1 to 0 and closes; font
    // falls from 2 to 1, since the reference taken for common is not given back when common closes
    // this way.
    m_res->UnloadAb(1, false, true);
    EXPECT_EQ(Count("ui/login_plat.abpack"), -1);
    EXPECT_EQ(Count("common_plat.abpack"), -1);  // its count reached 0
    EXPECT_EQ(Count("font_plat.abpack"), 1);
    m_res->UnloadAb(99, true, true);  // unknown: nothing
}

TEST_F(ResourceManagerTest, UnloadAllAbDuringALoadKeepsTheBundleClosed) {
    InstallHall();
    LogRecorder log;
    Load(3, "x");
    ASSERT_TRUE(m_res->IsLoading("alone_plat.abpack"));
    m_res->UnloadAllAb();  // the file is read, the bundle still opening on the worker
    EXPECT_EQ(Count("StreamingAssets_plat.abpack"), -1);
    // Gives the opening that was under way time to finish. Its result must not bring the bundle
    // back into the table or reach the waiting callback.
    E().RunFrames(10);
    EXPECT_EQ(Count("alone_plat.abpack"), -1);
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_FALSE(m_res->HasPendingRequests("alone_plat.abpack"));
    EXPECT_TRUE(log.Contains("OnLoadAsset--->>>alone_plat.abpack====================引用=KestrelEngine.TextAsset"));
    // A new request opens it again.
    Load(3, "again");
    // The index outlives UnloadAllAb, so id 3 still resolves without another Initialize.
    ASSERT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 100));
    EXPECT_EQ(m_delivered, std::vector<std::string>{"again=A"});
}

TEST_F(ResourceManagerTest, BadBundlesMissingFilesAndBrokenDependenciesDropTheirRequests) {
    InstallHall();
    WriteRaw("alone_plat.abpack", "not a bundle at all");
    // Breaks the end of the chain: font cannot be read, so common and then login must fail too.
    std::filesystem::remove(Data() + "font_plat.abpack");
    LogRecorder log;
    Load(3, "bad");
    Load(1, "needs-font");
    // A fixed number of frames, as no delivery is expected that could be waited for.
    E().RunFrames(30);
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_TRUE(log.Contains("OnLoadAssetBundle ab alone_plat.abpack: not a bundle"));
    EXPECT_TRUE(log.Contains("OnLoadAsset--->>>alone_plat.abpack"));
    EXPECT_TRUE(log.Contains("OnLoadAssetBundle ab font_plat.abpack:"));  // the read error
    EXPECT_TRUE(log.Contains("dependency font_plat.abpack did not open"));
    EXPECT_TRUE(log.Contains("OnLoadAsset--->>>ui/login_plat.abpack"));
    // A failed bundle must leave no loading mark, no queued request and no table entry, or later
    // requests for it would be stuck.
    for (const char* key : {"alone_plat.abpack", "font_plat.abpack", "ui/login_plat.abpack"}) {
        EXPECT_FALSE(m_res->IsLoading(key)) << key;
        EXPECT_FALSE(m_res->HasPendingRequests(key)) << key;
        EXPECT_EQ(Count(key), -1) << key;
    }
    // Unknown types and bundle names: nothing delivered, the rest still served.
    LogRecorder l2;
    // Replacing the bad file is enough for a retry to work; the earlier failure is not remembered.
    WriteBundle("alone_plat.abpack", {{"a", "A"}, {"b", "B"}});
    Load(6, "untyped");
    // Shares the bundle with the untyped request before it, showing that one refused request does
    // not hold up the next.
    Load(4, "typed");
    Load(7, "nowhere");
    ASSERT_TRUE(E().RunUntil([&] { return !m_delivered.empty(); }, 100));
    E().RunFrames(3);
    EXPECT_EQ(m_delivered, std::vector<std::string>{"typed=B"});
    EXPECT_TRUE(l2.Contains("没有对应的类型: Sound"));
    EXPECT_TRUE(l2.Contains("LoadAsset refused: no asset type for a in alone_plat.abpack"));
    EXPECT_TRUE(l2.Contains("GetRealAssetPath Error:>>nowhere_plat.abpack"));
}

TEST_F(ResourceManagerTest, ScrambledBundlesLoadLikePlainOnes) {
    // Must come before InstallHall, because WriteRaw scrambles the files only while bWork is on.
    ResUtil::InstallBootParameters(true);
    ASSERT_TRUE(ResUtil::bWork);
    InstallHall();  // written scrambled
    // Confirms that the file on disk does not start with the plain bundle magic; otherwise the
    // test would pass without any unscrambling.
    EXPECT_NE(test::ReadFileBytes(Data() + "alone_plat.abpack").substr(0, 8), std::string(engine::BundleFile::kMagic, 8));
    Load(1, "login");
    Load(3, "a");
    ASSERT_TRUE(E().RunUntil([&] { return m_delivered.size() == 2; }, 200));
    // Login was requested first but arrives second: it waits for font and common, while alone_plat
    // has no dependencies.
    EXPECT_EQ(m_delivered, (std::vector<std::string>{"a=A", "login=L"}));
}

// A large scrambled bundle is read and unscrambled on a background thread, its mapped smaller
// dependency on the main thread; what arrives is the same as from plain bundles.
TEST_F(ResourceManagerTest, LargeScrambledBundlesAreUnscrambledOffTheMainThread) {
    ResUtil::InstallBootParameters(true);
    // The sizes are 2,560,000 and 102,400 bytes, to put the two bundles on different read paths.
    std::string big(2500 * 1024, '\0'), dep(100 * 1024, '\0');
    // The two contents use different multipliers and offsets, so swapped or shifted data would not
    // compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    for (size_t i = 0; i < dep.size(); ++i) dep[i] = static_cast<char>(i * 13 + 1);
    WriteBundle("dep_plat.abpack", {{"d", dep}});
    WriteBundle("big_plat.abpack", {{"b", big}, {"small", "S"}});
    WriteManifest({{"big_plat.abpack", {"dep_plat.abpack"}}, {"dep_plat.abpack", {}}});
    WriteIndex("1|big_plat|b|TextAsset\n2|big_plat|small|TextAsset\n3|dep_plat|d|TextAsset\n");
    ASSERT_TRUE(Initialize());
    Load(1, "b");
    Load(2, "small");
    Load(3, "d");
    ASSERT_TRUE(E().RunUntil([&] { return m_delivered.size() == 3; }, 200));
    // The order between bundles read on different threads is not fixed, so the results are sorted
    // before the full contents are compared.
    std::sort(m_delivered.begin(), m_delivered.end());
    EXPECT_EQ(m_delivered, (std::vector<std::string>{"b=" + big, "d=" + dep, "small=S"}));
}

}  // namespace
}  // namespace kestrel
