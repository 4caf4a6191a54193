/*
 * Runs the choice of a server against a loopback HTTP server and checks which addresses are asked,
 * in what order, and what is stored afterwards. A test writes the route list and stored files,
 * sets the replies, then calls Init() to load the candidates and Find() to probe them. Probing
 * fetches a route's remote configuration, then tries the servers it names until one answers; only
 * then are its version and log setting adopted. ConfigUpdate is a singleton that initialises once,
 * so input must be in place before Init() and a second round needs RestartShell. The later fixture
 * covers address forms and parsing without a server.
 */
#include "boot/ConfigUpdate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/MiscCTool.h"
#include "engine/Behaviour.h"
#include "engine/SceneObject.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "support/LoopbackHttp.h"
#include "support/ShellFixture.h"
#include "support/TextShape.h"

using kestrel::AppConst;
using kestrel::ConfigUpdate;
using kestrel::MiscCTool;
namespace fs = std::filesystem;

namespace {

// Serves configured replies by path (the query is ignored) and records what was asked, in order.
class RouteServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        double stall = 0;  // seconds before answering
    };

    // One catch-all handler serves every GET path, so a test only fills the reply table. It is
    // registered before Start().
    RouteServer() {
        http.server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // A path without a configured reply gets 404, so a route or server that a test leaves
            // out counts as one that fails.
            Reply reply{404, "not here", 0};
            {
                // Requests are handled off the test's thread, so the table and the records share
                // one mutex. The lock ends before the stall below: Asked() has to work while a
                // reply is held back, which the abort test relies on.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_asked.push_back(req.path);
                m_versions.push_back(req.get_param_value("v"));
                if (auto it = m_replies.find(req.path); it != m_replies.end()) reply = it->second;
            }
            // A Stall that returns false ends the handler without the configured reply being
            // filled in.
            if (reply.stall > 0 && !http.Stall(reply.stall)) return;
            res.status = reply.status;
            res.set_content(reply.body, "text/plain");
        });
        http.Start();
    }

    // Setting a path again replaces its reply, which the tests that loop over cases on one server
    // use.
    void Set(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[path] = std::move(reply);
    }
    // Returns a copy, so the caller can compare it while further requests are being recorded.
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }
    std::vector<std::string> Versions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_versions;
    }
    // A base address on this server: "http://127.0.0.1:PORT/name/".
    std::string Base(const std::string& name) const { return http.Url("/" + name + "/"); }

    // The mutex and the tables are declared after this member and so are destroyed before it,
    // while the handler uses them. The server therefore has to be stopped before this object goes,
    // as the fixture's TearDown does.
    kestrel::test::LoopbackHttp http;

private:
    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_asked;
    std::vector<std::string> m_versions;
};

// FindOneGoodWay is a routine and needs a component to run on. bDone is set only when it has run
// to its end; destroying the component on the way leaves it false.
class Finder : public engine::Behaviour {
    KESTREL_COMPONENT(Finder, engine::Behaviour)
public:
    engine::Routine Run() {
        co_await ConfigUpdate::Inst().FindOneGoodWay();
        bDone = true;
    }
    bool bDone = false;
};

// Scrambling is an exclusive-or with a repeating key and so undoes itself. The same helper
// therefore writes the stored server list and reads it back.
std::string Scramble(std::string text) {
    ConfigUpdate::SimpleEnc(text);
    return text;
}

class ConfigUpdateRoutesTest : public kestrel::test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The key that scrambles the stored list is a deployment setting, so a key left by another
        // test would make the stored file unreadable here.
        kestrel::DeploymentSettings::Reset();
        engine::WebRequest::SetPumpWait(0.01);
    }
    // The server begins to stop first, then the engine goes with whatever requests it still has,
    // and only then is the server stopped for good. The base TearDown therefore meets an engine
    // that is already gone.
    void TearDown() override {
        server.http.BeginStop();
        m_engine.reset();
        server.http.Stop();
        engine::WebRequest::SetPumpWait(0);
        ShellFixture::TearDown();
    }

    // The route list resource, one line per address.
    void WriteUrls(const std::string& text) { WritePackageFile("Resources/urls.txt", text); }
    fs::path DataRoot() { return fs::path(kestrel::AppFacade::GetDataRootPath()); }
    void WriteStoredServers(const std::string& text) { kestrel::test::WriteFileBytes(DataRoot() / "svrurl_app.txt", Scramble(text)); }
    std::string StoredServers() { return Scramble(kestrel::test::ReadFileBytes(DataRoot() / "svrurl_app.txt")); }

    // Call it after the route list and the stored files are written: Init() reads them once, and a
    // second call changes nothing.
    ConfigUpdate& Init() {
        ConfigUpdate& cu = ConfigUpdate::Inst();
        cu.requestTimeout = 0.3;  // the stalling route costs 0.3 s of wall time, not 5
        cu.Init();
        return cu;
    }
    // Runs the probing routine to its end (bounded).
    void Find() {
        auto* f = engine::SceneObject::Create("finder")->AddComponent<Finder>();
        f->StartRoutine(f->Run());
        // The bound turns a routine that never ends into a failure instead of a hang. A failed
        // ASSERT only leaves this helper, so the calling test still runs its own checks.
        ASSERT_TRUE(E().RunUntil([&] { return f->bDone; }, 3000));
    }
    // Where a route's remote configuration lives and where a server's reachability file is.
    std::string ConfigPath(const std::string& route) { return "/" + route + "/app/" + AppConst::PlatGameName + ".txt"; }
    static std::string PingPath(const std::string& server) { return "/" + server + "/Android/ping.txt"; }
    // Builds the remote configuration as text, with "ver" and "log" as strings. For the server
    // "s", version "1" and log "0" it gives {"urls":[base of s],"ver":"1","log":"0"}. The extra
    // text goes in as it is before the closing brace, so it must begin with a comma.
    std::string Config(const std::vector<std::string>& servers, const std::string& ver, const std::string& log,
                       const std::string& extra = "") {
        std::string j = "{\"urls\":[";
        for (size_t i = 0; i < servers.size(); ++i) j += (i ? ",\"" : "\"") + server.Base(servers[i]) + "\"";
        return j + "],\"ver\":\"" + ver + "\",\"log\":\"" + log + "\"" + extra + "}";
    }

    RouteServer server;
};

TEST_F(ConfigUpdateRoutesTest, StoredThenBuiltInRoutesAndTheFirstAnsweringServerWins) {
    // Stored [a, b], built-in [b, c]: candidates a, b, c. a stalls past the limit, b answers 404,
    // c has servers dead (404), ok, spare.
    WriteStoredServers(server.Base("a") + "\n" + server.Base("b"));
    WriteUrls(server.Base("b") + "\n" + server.Base("c"));
    // The body is valid but comes after 3 s, ten times the 0.3 s limit, so route a is lost to time
    // and not to its content.
    server.Set(ConfigPath("a"), {200, Config({"x"}, "1", "0"), 3});
    server.Set(ConfigPath("b"), {404, "gone"});
    server.Set(ConfigPath("c"), {200, Config({"dead", "ok", "spare"}, "7", "0")});
    server.Set(PingPath("dead"), {404, ""});
    server.Set(PingPath("ok"), {200, ""});  // an empty reachability file answers too
    server.Set(PingPath("spare"), {200, "pong"});

    ConfigUpdate& cu = Init();
    EXPECT_TRUE(cu.IsEnable());
    // Before any probing WebUrl comes from the first built-in route, b, although the stored route
    // a is the first candidate.
    EXPECT_EQ(AppConst::WebUrl, server.Base("b") + "Android/");
    Find();

    // The order proves three rules: stored routes go first, b is asked once although both lists
    // hold it, and probing ends at the first server that answers, so "spare" is not asked.
    std::vector<std::string> expected = {ConfigPath("a"), ConfigPath("b"), ConfigPath("c"), PingPath("dead"), PingPath("ok")};
    EXPECT_EQ(server.Asked(), expected);
    // Each request carries a "v" value of fourteen characters.
    for (const auto& v : server.Versions()) EXPECT_TRUE(kestrel::test::HasShape(v, "##############")) << v;
    ASSERT_TRUE(cu.okServerUrl.has_value());
    EXPECT_EQ(*cu.okServerUrl, server.Base("ok"));
    EXPECT_EQ(cu.GetOkWebUrl(), server.Base("ok") + "Android/");
    // The whole list of the winning configuration is stored in its order, "dead" included, and not
    // just the server that answered.
    EXPECT_EQ(StoredServers(), server.Base("dead") + "\n" + server.Base("ok") + "\n" + server.Base("spare"));
    EXPECT_EQ(AppConst::CfgVersion, "7");
    EXPECT_EQ(kestrel::test::ReadFileBytes(DataRoot() / "cfg_app.txt"), R"({"log":"0","ver":"7"})");
    // The request to a was given up at the limit and must not be left running.
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 0u);
}

TEST_F(ConfigUpdateRoutesTest, StoredFilesAreRewrittenOnlyWhenTheirContentChanged) {
    struct Case {
        std::string storedCfg;
        std::string remoteVer, remoteLog;
        bool bCfgRewritten;
        std::string cfgAfter;
    } cases[] = {
        {R"({"log":"0","ver":"3"})", "3", "0", false, R"({"log":"0","ver":"3"})"},
        {R"({"log":"0","ver":"3"})", "3", "1", true, R"({"log":"1","ver":"3"})"},
        {R"({"log":"0","ver":"3"})", "4", "0", true, R"({"log":"0","ver":"4"})"},
    };
    // A stamp a day back makes any rewrite visible, however fast the test runs.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& c : cases) {
        // Init() works once per process state, so every case needs a fresh shell.
        RestartShell();
        WriteUrls(server.Base("r"));
        server.Set(ConfigPath("r"), {200, Config({"s1", "s2"}, c.remoteVer, c.remoteLog)});
        server.Set(PingPath("s1"), {200, "ok"});
        WriteStoredServers(server.Base("s1") + "\n" + server.Base("s2"));  // the same list as the remote one
        kestrel::test::WriteFileBytes(DataRoot() / "cfg_app.txt", c.storedCfg);
        // Set after both files are written, because writing would renew the stamp.
        fs::last_write_time(DataRoot() / "svrurl_app.txt", old);
        fs::last_write_time(DataRoot() / "cfg_app.txt", old);

        ConfigUpdate& cu = Init();
        // Init() has already taken the version from the stored file, before the server is asked.
        EXPECT_EQ(AppConst::CfgVersion, "3");
        Find();
        EXPECT_EQ(cu.okServerUrl.value_or(""), server.Base("s1"));
        EXPECT_EQ(fs::last_write_time(DataRoot() / "svrurl_app.txt"), old) << "an unchanged list is not rewritten";
        // A changed log flag is enough: in the second case the version stays "3" and the file is
        // still written again.
        EXPECT_EQ(fs::last_write_time(DataRoot() / "cfg_app.txt") != old, c.bCfgRewritten) << c.remoteVer << c.remoteLog;
        EXPECT_EQ(kestrel::test::ReadFileBytes(DataRoot() / "cfg_app.txt"), c.cfgAfter);
        EXPECT_EQ(AppConst::ForceLog, c.remoteLog == "1");
        EXPECT_EQ(AppConst::CfgVersion, c.remoteVer);
    }
}

// The release configuration (bFormat true) ignores the remote "platname". Otherwise it replaces
// both names, lower-cased: "NewHall" becomes "newhall".
TEST_F(ConfigUpdateRoutesTest, RemotePlatformNameOnlyOutsideReleaseBuilds) {
    for (bool bFormat : {true, false}) {
        RestartShell();
        MiscCTool::bFormat = bFormat;
        AppConst::PlatGameName = "plathall";
        WriteUrls(server.Base("r"));
        // ConfigPath reads PlatGameName when it is called, so the name has to be set before the
        // reply is registered.
        server.Set(ConfigPath("r"), {200, Config({"s"}, "1", "0", R"(,"platname":"NewHall")")});
        server.Set(PingPath("s"), {200, "ok"});
        ConfigUpdate& cu = Init();
        // The pure name drops the "plat" prefix: "plathall" gives "hall".
        EXPECT_EQ(cu.platname, "hall");
        Find();
        EXPECT_EQ(cu.okServerUrl.value_or(""), server.Base("s"));
        EXPECT_EQ(AppConst::PlatGameName, bFormat ? "plathall" : "newhall");
        EXPECT_EQ(cu.platname, bFormat ? "hall" : "newhall");
    }
}

TEST_F(ConfigUpdateRoutesTest, LauncherKeyIsTheOnlyRouteWithItsCaseKept) {
    WriteUrls(server.Base("builtin"));
    AppConst::WebUrl_key = server.http.Url("/Key/");
    // Replies are matched by exact path, so a key lower-cased to "/key/" would get 404. Addresses
    // from the route list are lower-cased; the launcher key is not.
    server.Set("/Key/app/MyPlat.txt", {200, Config({"s"}, "1", "0")});
    server.Set(PingPath("s"), {200, "ok"});
    ConfigUpdate& cu = Init();
    EXPECT_EQ(cu.appUrls, std::vector<std::string>{server.http.Url("/Key/")});
    EXPECT_EQ(AppConst::WebUrl, server.http.Url("/Key/Android/"));
    Find();
    EXPECT_EQ(server.Asked(), (std::vector<std::string>{"/Key/app/MyPlat.txt", PingPath("s")}));
    EXPECT_EQ(cu.GetOkWebUrl(), server.Base("s") + "Android/");
}

TEST_F(ConfigUpdateRoutesTest, BadInputIsSurvived) {
    // Route list with CR LF line ends, blanks and an empty line; stored server list of random
    // bytes; a stored configuration that does not parse; a first route whose configuration is
    // not JSON and a second whose configuration has no server list.
    std::mt19937 rng(11);
    std::string noise(48, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    kestrel::test::WriteFileBytes(DataRoot() / "svrurl_app.txt", noise);
    kestrel::test::WriteFileBytes(DataRoot() / "cfg_app.txt", "{\"log\":\"1\",");
    const std::string notJson = server.Base("notjson"), noList = server.Base("nolist"), good = server.Base("good");
    std::string upper = good;
    // The third route is written in capitals and has to come out in lower case, or its path would
    // not match the configured reply.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    WriteUrls("  " + notJson + "\r\n\r\n" + noList + " \r\n " + upper + "\r\n");
    server.Set(ConfigPath("notjson"), {200, "<html>captive portal</html>"});
    server.Set(ConfigPath("nolist"), {200, R"({"ver":"5","log":"1"})"});
    server.Set(ConfigPath("good"), {200, Config({"s"}, "9", "1")});
    server.Set(PingPath("s"), {200, "ok"});

    kestrel::test::LogRecorder log;
    ConfigUpdate& cu = Init();
    // The text splits at the line feeds into five entries; blanks and carriage returns are
    // trimmed. Empty lines stay as empty entries, one from the blank line and one after the last
    // line end, and probing has to get past them.
    EXPECT_EQ(cu.appUrls, (std::vector<std::string>{notJson, "", noList, good, ""}));
    EXPECT_EQ(AppConst::CfgVersion, "");
    // The stored text breaks off after "log":"1", yet not even that value is taken: a
    // configuration that does not parse has no effect.
    EXPECT_FALSE(AppConst::ForceLog);
    EXPECT_TRUE(log.Contains("ParseCfgERR:"));
    // The noise still yields stored candidates, so probing starts with addresses that make no
    // sense and has to move on to the route list.
    EXPECT_FALSE(cu.localAvailUrls.empty());

    Find();
    EXPECT_EQ(cu.okServerUrl.value_or(""), server.Base("s"));
    EXPECT_EQ(AppConst::CfgVersion, "9");
    EXPECT_TRUE(AppConst::ForceLog);
    EXPECT_EQ(StoredServers(), server.Base("s"));
}

// r2 delivers a good configuration with version "2" and log "1", but its only server answers 503.
// Neither value is adopted and no file is created, so a configuration counts only once one of its
// servers answers.
TEST_F(ConfigUpdateRoutesTest, WhenEveryRouteFailsNothingChanges) {
    WriteUrls(server.Base("r1") + "\n" + server.Base("r2"));
    server.Set(ConfigPath("r1"), {500, "down"});
    server.Set(ConfigPath("r2"), {200, Config({"s"}, "2", "1")});
    server.Set(PingPath("s"), {503, "busy"});
    AppConst::CfgVersion = "";
    ConfigUpdate& cu = Init();
    Find();
    EXPECT_FALSE(cu.okServerUrl.has_value());
    EXPECT_EQ(cu.GetOkWebUrl(), "");
    EXPECT_EQ(AppConst::CfgVersion, "");
    EXPECT_FALSE(AppConst::ForceLog);
    EXPECT_FALSE(fs::exists(DataRoot() / "svrurl_app.txt"));
    EXPECT_FALSE(fs::exists(DataRoot() / "cfg_app.txt"));
}

// Without urls.txt the selection is off. The stored version "8" is not loaded, and the probing
// routine still ends by itself without a request, so callers may run it unconditionally.
TEST_F(ConfigUpdateRoutesTest, WithoutRouteListSelectionIsOff) {
    kestrel::test::WriteFileBytes(DataRoot() / "cfg_app.txt", R"({"log":"1","ver":"8"})");
    ConfigUpdate& cu = Init();
    EXPECT_FALSE(cu.IsEnable());
    EXPECT_EQ(AppConst::CfgVersion, "") << "the stored files are not read";
    EXPECT_EQ(AppConst::WebUrl, "127.0.0.1");
    Find();
    EXPECT_TRUE(server.Asked().empty());
    EXPECT_EQ(cu.GetOkWebUrl(), "");
    cu.Init();  // once per process
    EXPECT_FALSE(cu.IsEnable());
}

TEST_F(ConfigUpdateRoutesTest, StoppingTheCallerAbortsTheRequestInFlight) {
    WriteUrls(server.Base("slow"));
    server.Set(ConfigPath("slow"), {200, Config({"s"}, "1", "0"), 3});
    ConfigUpdate& cu = Init();
    // Raised above the 3 s stall, so the request can only end early because its caller goes, not
    // through the limit.
    cu.requestTimeout = 30;
    auto caller = engine::SceneObject::Create("caller");
    auto* f = caller->AddComponent<Finder>();
    f->StartRoutine(f->Run());
    // The server records a path before it stalls, so at this point the request is known to have
    // arrived and its reply is held back.
    ASSERT_TRUE(E().RunUntil([&] { return !server.Asked().empty(); }, 1000));
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 1u);
    engine::Destroy(caller.Get());
    // Destroy takes effect with the frame, not at the call. The routine stops with its component
    // and takes the request with it.
    E().RunFrames(1);
    EXPECT_EQ(engine::WebRequest::InFlightCount(), 0u);
    EXPECT_FALSE(cu.okServerUrl.has_value());
}

// ---------------------------------------------------------------------------------------------

class ConfigUpdateFormsTest : public kestrel::test::ShellFixture {};

TEST_F(ConfigUpdateFormsTest, AddressFormsAndMerging) {
    // Addresses are trimmed and lower-cased, inner parts included: "  Ab/X/ " becomes "ab/x/". The
    // route list parser applies the same rule and also drops a carriage return at the end.
    EXPECT_EQ(ConfigUpdate::ValidUrl("  Ab/X/ "), "ab/x/");
    EXPECT_EQ(ConfigUpdate::ParseTextToUrls("  Ab/X/ \r"), std::vector<std::string>{"ab/x/"});
    EXPECT_EQ(ConfigUpdate::ToPlatPingUrl("r/"), "r/Android/ping.txt");
    EXPECT_EQ(ConfigUpdate::ToWebUrl("r/"), "r/Android/");

    ConfigUpdate& cu = ConfigUpdate::Inst();
    struct Case {
        std::string platGameName, url, configUrl;
    } cases[] = {
        {"hall", "r/hall/", "r/app/hall.txt"},
        {"halltc", "r/hall/", "r/app/halltc.txt"},     // the folder without its "tc"
        {"plathall", "r/hall/x/hall/", "r/x/app/plathall.txt"},
        {"plat", "http://h.invalid/r/", "http://h.invalid/r/app/plat.txt"},  // an empty pure name strips nothing
        {"touch", "http://h.invalid/r/", "http://h.invalid/r/app/touch.txt"},
    };
    for (const auto& c : cases) {
        AppConst::PlatGameName = c.platGameName;
        // The pure name is derived from PlatGameName and kept, so it must be worked out again
        // after each change or ToConfigUrl would strip the previous folder.
        cu.CheckOutPurePlatName();
        // Every folder with the pure name goes, not just the last: for "plathall",
        // "r/hall/x/hall/" becomes "r/x/". Then "app/" and the full name follow, giving
        // "r/x/app/plathall.txt".
        EXPECT_EQ(cu.ToConfigUrl(c.url), c.configUrl) << c.platGameName;
    }

    using V = std::vector<std::string>;
    EXPECT_EQ(ConfigUpdate::MergeUrls({"a", "b"}, {"b", "c"}), (V{"a", "b", "c"}));
    // The first list is taken as it is, repeats included. An entry of the second is added only if
    // the result does not hold it yet, so b comes in once.
    EXPECT_EQ(ConfigUpdate::MergeUrls({"a", "a"}, {"a", "b", "b"}), (V{"a", "a", "b"}));
    V many(11, "x");
    kestrel::test::LogRecorder log;
    // Eleven entries bring the warning, but the list is not cut.
    EXPECT_EQ(ConfigUpdate::MergeUrls(many, {}).size(), 11u);
    EXPECT_TRUE(log.Contains("----urls1或urls2 太多了！！---"));
}

TEST_F(ConfigUpdateFormsTest, ParseCfgCases) {
    struct Case {
        std::string text;
        bool bFormat;
        // Empty optional when "urls" is absent or the text is rejected; an empty list when the key
        // is there without entries.
        std::optional<std::vector<std::string>> urls;
        std::string ver;
        bool openLog;
        std::string platname;
        bool bError;
    } cases[] = {
        {R"({"urls":[" A/ ","b/"],"ver":12,"log":1,"platname":"X"})", true, std::vector<std::string>{"a/", "b/"}, "12", true, "keep", false},
        {R"({"urls":[],"ver":"3","log":"0","platname":"X"})", false, std::vector<std::string>{}, "3", false, "x", false},
        {R"({"ver":"3","log":"yes"})", true, std::nullopt, "3", false, "keep", false},
        {R"({"urls":"a/","ver":"3"})", true, std::nullopt, "", false, "keep", true},
        {R"({"ver":"4","urls":[null]})", true, std::nullopt, "", false, "keep", true},
        {R"(["a/"])", true, std::nullopt, "", false, "keep", true},
        {"not json at all", true, std::nullopt, "", false, "keep", true},
        {"", true, std::nullopt, "", false, "keep", true},
    };
    for (const auto& c : cases) {
        MiscCTool::bFormat = c.bFormat;
        // The outputs start with stale values to show that ParseCfg resets them even when it
        // fails. platname is the exception: it keeps its value unless a name is taken over outside
        // the release configuration. The row with "ver":"4" and a null address ends with an empty
        // version, so a failure keeps nothing that was read before it.
        std::optional<std::vector<std::string>> urls = std::vector<std::string>{"stale"};
        std::string ver = "stale", platname = "keep";
        bool openLog = true;
        kestrel::test::LogRecorder log;
        ConfigUpdate::ParseCfg(c.text, urls, ver, openLog, platname);
        EXPECT_EQ(urls, c.urls) << c.text;
        EXPECT_EQ(ver, c.ver) << c.text;
        EXPECT_EQ(openLog, c.openLog) << c.text;
        EXPECT_EQ(platname, c.platname) << c.text;
        EXPECT_EQ(log.Contains("ParseCfgERR:"), c.bError) << c.text;
    }
}

TEST_F(ConfigUpdateFormsTest, ForcedLogPanel) {
    auto root = engine::SceneObject::Create("PlatDebug");
    auto panel = engine::SceneObject::Create("panel", root.Get());
    ConfigUpdate& cu = ConfigUpdate::Inst();
    AppConst::ForceLog = true;
    cu.CheckForeOpenLog();
    EXPECT_TRUE(panel->IsActiveSelf());
    EXPECT_EQ(root->GetName(), "PlatDebug_forelog");
    // The root was renamed, so a search by the old name finds nothing, and the second call has to
    // work from the object kept by the first.
    EXPECT_EQ(E().GetScene().Find("PlatDebug"), nullptr);
    AppConst::ForceLog = false;
    cu.CheckForeOpenLog();  // still found: it was kept from the first use
    EXPECT_FALSE(panel->IsActiveSelf());
    EXPECT_EQ(root->GetName(), "PlatDebug");
}

TEST_F(ConfigUpdateFormsTest, ScrambleKeyIsADeploymentSetting) {
    kestrel::DeploymentSettings::Reset();
    std::string text = "http://a/\nhttp://b/";
    std::string once = text;
    ConfigUpdate::SimpleEnc(once);
    EXPECT_NE(once, text);
    ASSERT_TRUE(kestrel::DeploymentSettings::Get().ApplyJson(R"({"svrUrlKey":"01020304"})"));
    std::string other = text;
    ConfigUpdate::SimpleEnc(other);
    // The key bytes 1, 2, 3, 4 repeat over the text. Index 0 uses the first, so 'h' becomes 'i';
    // index 5 wraps to 5 % 4 = 1 and uses the 2.
    EXPECT_EQ(other[0], static_cast<char>('h' ^ 1));
    EXPECT_EQ(other[5], static_cast<char>(text[5] ^ 2));
    // A second pass with the same key restores the text, which is why one function serves both
    // directions.
    ConfigUpdate::SimpleEnc(other);
    EXPECT_EQ(other, text);
    kestrel::DeploymentSettings::Get().ApplyJson(R"({"svrUrlKey":"0102"})");  // not four bytes: kept
    // The length is given explicitly and the earlier key is expected back: a key of two bytes is
    // ignored, not padded.
    EXPECT_EQ(kestrel::DeploymentSettings::Get().svrUrlKey, std::string("\x01\x02\x03\x04", 4));
    // The settings outlive the test, so the default key is put back for the tests that follow.
    kestrel::DeploymentSettings::Reset();
}

}  // namespace
