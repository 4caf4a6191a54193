/*
 * Finds an update server in two hops: a route serves a JSON configuration, and the servers listed
 * there are probed for a ping file. Init loads the routes and the state stored by earlier runs,
 * and has to run first, because FindOneGoodWay returns at once while bEnableUpdate is false and
 * builds its addresses from platname. FindOneGoodWay then tries the routes one after another and
 * leaves its result in okServerUrl, which GetOkWebUrl turns into a folder address. What a
 * successful search learned goes to two files in the data root, and the next Init reads them back.
 */
#include "boot/ConfigUpdate.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/MiscCTool.h"
#include "boot/TextUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/SceneObject.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "update/AtomicFile.h"
#include "update/ListSignatureCheck.h"

namespace kestrel {

namespace {

// Only a threshold for log lines; longer lists are still merged and tried in full.
constexpr size_t MANY_URLS = 10;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. An empty search text would match at each position, hence
// the early return.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
    return text;
}

}  // namespace

ConfigUpdate& ConfigUpdate::Inst() {
    // A recreated instance starts with bInit false and no routes, so it needs its own Init call.
    if (!inst) {
        auto go = engine::SceneObject::Create("UrlsUpdate");
        go->DontDestroyOnLoad();  // lives for the process
        inst = go->AddComponent<ConfigUpdate>();
    }
    return *inst;
}

// --- Address forms ---------------------------------------------------------------------------

std::string ConfigUpdate::ValidUrl(const std::string& url) { return ToLowerAscii(Trim(url)); }

std::string ConfigUpdate::ToPlatPingUrl(const std::string& url) { return url + MiscCTool::GetWebUrlSuffix() + "ping.txt"; }

// Builds the ping address and cuts the file name out again, so the folder is by construction the
// one that was probed.
std::string ConfigUpdate::ToWebUrl(const std::string& url) { return ReplaceAll(ToPlatPingUrl(url), "ping.txt", ""); }

// With platname "x1", the address "host/x1/" first becomes "host/", then gets "app/", the game
// name and ".txt". The folder removed is the lower-cased platname, which matches addresses
// normalised by ValidUrl, while the file name keeps the case of PlatGameName.
std::string ConfigUpdate::ToConfigUrl(const std::string& url) const {
    // An empty name would strip every "/" of the address: only real folder names are removed.
    std::string out = url;
    if (!platname.empty()) out = ReplaceAll(out, platname + "/", "");
    std::string dir = MiscCTool::GetPlatWebDirName(platname);
    if (!dir.empty()) out = ReplaceAll(out, dir + "/", "");
    return out + "app/" + AppConst::PlatGameName + ".txt";
}

// A trailing line feed yields one more, empty entry: "a\nb\n" gives "a", "b" and "". Empty text
// gives a single empty entry, so the result is never an empty vector and callers have to skip
// empty addresses themselves.
std::vector<std::string> ConfigUpdate::ParseTextToUrls(const std::string& text) {
    std::vector<std::string> urls;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        urls.push_back(ValidUrl(ReplaceAll(line, "\r", " ")));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return urls;
}

// Keeps the order of both lists, with the first one ahead: a, b merged with b, c gives a, b, c.
// The comparison is by exact text, so two spellings of one address both stay.
std::vector<std::string> ConfigUpdate::MergeUrls(const std::vector<std::string>& urls1, const std::vector<std::string>& urls2) {
    if (urls1.size() > MANY_URLS || urls2.size() > MANY_URLS) engine::Log::Info("----urls1或urls2 太多了！！---");
    std::vector<std::string> out = urls1;
    for (const auto& u : urls2)
        if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
    return out;
}

std::string ConfigUpdate::GetOkWebUrl() const {
    // okServerUrl holds the server as the configuration listed it; the platform part is added only
    // here.
    if (!okServerUrl || okServerUrl->empty()) return "";
    return ToWebUrl(*okServerUrl);
}

std::string ConfigUpdate::GetLocalUrlFileFromServer() { return AppFacade::GetDataRootPath() + "svrurl_app.txt"; }
std::string ConfigUpdate::GetLocalCfgFileFromServer() { return AppFacade::GetDataRootPath() + "cfg_app.txt"; }

void ConfigUpdate::SimpleEnc(std::string& bytes) {
    const std::string& key = DeploymentSettings::Get().svrUrlKey;
    // The key repeats every four bytes, so byte 5 uses key[1]. This needs a key of at least four
    // bytes; ReadHexBytes accepts the setting at exactly that length.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % 4]);
}

// --- Configuration texts ---------------------------------------------------------------------

void ConfigUpdate::ParseCfg(const std::string& text, std::optional<std::vector<std::string>>& urls, std::string& ver,
                            bool& openLog, std::string& platname) {
    // FindOneGoodWay passes the same ver and log variables for each route, so values left by an
    // earlier route are cleared here. platname is left alone, which makes clearing it the caller's
    // job.
    urls.reset();
    ver = "";
    openLog = false;
    try {
        auto j = nlohmann::json::parse(text);
        if (!j.is_object()) throw std::runtime_error("the configuration is not a JSON object");
        if (auto it = j.find("urls"); it != j.end()) {
            if (!it->is_array()) throw std::runtime_error("\"urls\" is not an array");
            // Collected in a local and moved out when complete, so an exception halfway leaves
            // urls without a value instead of with a partial list.
            std::vector<std::string> list;
            for (const auto& u : *it) list.push_back(ValidUrl(JsonText(u)));
            urls = std::move(list);
        }
        if (auto it = j.find("ver"); it != j.end()) ver = JsonText(*it);
        // Compared as text: anything other than "1" leaves the log off.
        if (auto it = j.find("log"); it != j.end()) openLog = JsonText(*it) == "1";
        if (!MiscCTool::bFormat) {
            if (auto it = j.find("platname"); it != j.end()) platname = ToLowerAscii(JsonText(*it));
        }
        engine::Log::Info("配置内容：" + CutForLog(text));
    } catch (const std::exception& e) {
        // Parsing stops at the first error. If "urls" is not an array, the members read after it
        // are skipped, and ver and openLog keep their reset values.
        engine::Log::Error(std::string("ParseCfgERR:") + e.what());
    }
}

std::optional<std::string> ConfigUpdate::GetTextFromWeb(engine::WebRequest& request) {
    std::optional<std::string> text;
    if (request.IsDone() && !request.HasError())
        text = request.GetText();
    else
        engine::Log::Warning("GetTextFromWeb err: " + (request.HasError() ? request.GetError() : std::string("not done")));
    // The request is given up here on success and failure alike, so a caller that also wants the
    // raw body must copy it beforehand, as Fetch does.
    request.Release();
    return text;
}

// Lower-cases first, so the prefix is found in any case: "PlatAbc" becomes "abc". A name of just
// "plat" becomes empty, which ToConfigUrl allows for. Has to run again whenever PlatGameName
// changes.
void ConfigUpdate::CheckOutPurePlatName() {
    platname = ToLowerAscii(AppConst::PlatGameName);
    if (platname.rfind("plat", 0) == 0) platname = platname.substr(4);
    engine::Log::Info("平台名:" + platname);
}

void ConfigUpdate::CheckForeOpenLog() {
    // The object is renamed below while the log is forced, so a later search for "PlatDebug" would
    // miss it; the kept reference still reaches it.
    if (!logRootGo) logRootGo = engine::Engine::Current().GetScene().Find("PlatDebug");
    engine::SceneObject* root = logRootGo.Get();
    if (!root || root->GetChildCount() == 0) return;
    root->GetChild(0)->SetActive(AppConst::ForceLog);
    if (AppConst::ForceLog) {
        root->SetName("PlatDebug_forelog");
        engine::Log::Info("----强制开启日志---不给大厅关日志。");
    } else {
        root->SetName("PlatDebug");
        engine::Log::Info("----不强制开启，日志节点名字---PlatDebug");
    }
}

void ConfigUpdate::UpdateNewConfig(const std::string& /*configUrl*/, const std::vector<std::string>& serverUrls) {
    // The comparison includes the order, so the same servers in another order are written again.
    if (serverUrls == localAvailUrls) return;
    engine::Log::Info("保存url配置: count " + std::to_string(serverUrls.size()));
    std::string text;
    for (size_t i = 0; i < serverUrls.size(); ++i) {
        engine::Log::Info("更新url配置: " + std::to_string(i) + "," + serverUrls[i]);
        if (i) text += "\n";
        text += serverUrls[i];
    }
    // Scrambled after joining, because Init reverses the scramble on the whole file before it
    // splits the lines.
    SimpleEnc(text);
    std::string path = GetLocalUrlFileFromServer(), error;
    // A failed write costs only the stored copy; the server already chosen stays in use for this
    // run.
    if (!AtomicFile::Write(path, text, &error)) {
        engine::Log::Error("保存url配置失败: " + error);
        return;
    }
    engine::Log::Info("保存完url配置: " + path);
}

// --- Start-up and the probing routine ----------------------------------------------------------

void ConfigUpdate::Init() {
    if (bInit) return;
    // Set before anything is loaded, so an Init that ends early for want of routes is not
    // repeated.
    bInit = true;
    CheckOutPurePlatName();
    if (AppConst::WebUrl_key) {
        appUrls = {*AppConst::WebUrl_key};
    } else {
        auto text = engine::Engine::Current().GetPackage().LoadResource("urls");
        if (!text) {
            // With no route list the stored files are not read either, and okServerUrl stays
            // unset, so GetOkWebUrl returns "".
            bEnableUpdate = false;
            return;
        }
        appUrls = ParseTextToUrls(*text);
    }
    bEnableUpdate = true;
    // A starting value taken from the first route before anything was probed; the search reports
    // its own result through okServerUrl.
    if (!appUrls.empty()) AppConst::WebUrl = ToWebUrl(appUrls[0]);

    // With an error code the existence tests do not throw: a path that cannot be examined counts
    // as absent.
    std::error_code ec;
    std::string cfgPath = GetLocalCfgFileFromServer();
    if (std::filesystem::exists(cfgPath, ec)) {
        // The stored file holds only "log" and "ver", so the list and name outputs are dropped. An
        // unreadable file becomes "", which ParseCfg logs as an error, leaving an empty version
        // and the log off.
        std::optional<std::vector<std::string>> ignoredUrls;
        std::string ignoredName;
        std::string text = engine::PackageResources::ReadDiskFile(cfgPath).value_or("");
        ParseCfg(text, ignoredUrls, AppConst::CfgVersion, AppConst::ForceLog, ignoredName);
        CheckForeOpenLog();
        engine::Log::Info("配置版本号:" + AppConst::CfgVersion);
    }
    std::string urlPath = GetLocalUrlFileFromServer();
    if (std::filesystem::exists(urlPath, ec)) {
        engine::Log::Info("读取更新配置url " + urlPath);
        std::string bytes = engine::PackageResources::ReadDiskFile(urlPath).value_or("");
        // The scramble must come off before the bytes are decoded as UTF-8 and split into lines.
        SimpleEnc(bytes);
        localAvailUrls = ParseTextToUrls(DecodeUtf8Lossy(bytes));
        for (size_t i = 0; i < localAvailUrls.size(); ++i)
            engine::Log::Info("本地更新配置url " + std::to_string(i) + " " + localAvailUrls[i]);
    }
}

// The address is taken by value because the routine is suspended while the request runs and needs
// its own copy. text and bytes point into the caller, which must keep them alive until the routine
// has finished; FindOneGoodWay does so by awaiting it.
engine::Routine ConfigUpdate::Fetch(std::string url, std::optional<std::string>& text, std::string* bytes) {
    engine::WebRequestScope request(engine::WebRequest::Get(std::move(url)));
    request->SetTimeout(requestTimeout);
    request->SetMaxBodyBytes(DeploymentSettings::Get().maxListBytes);
    request->Send();
    co_await engine::WaitFor(request.Get());
    // Copied before GetTextFromWeb releases the request. This also happens after a failed request,
    // so text alone tells whether the fetch worked.
    if (bytes) *bytes = request->GetData();
    text = GetTextFromWeb(*request.Get());
}

void ConfigUpdate::LogPlainHttpRoutes(const std::vector<std::string>& routes) {
    if (m_bPlainHttpLogged) return;
    // Set before the scan, so a later search stays silent even if its routes differ.
    m_bPlainHttpLogged = true;
    std::string plain;
    for (const auto& r : routes)
        if (r.rfind("http://", 0) == 0) plain += (plain.empty() ? "" : ", ") + r;
    if (plain.empty()) return;
    if (ListSignatureCheck::Required())
        engine::Log::Info("plain-HTTP routes (accepted: every list they serve is signed): " + plain);
    else
        engine::Log::Warning("plain-HTTP routes, unsigned lists: anyone on the network can change them: " + plain);
}

engine::Routine ConfigUpdate::FindOneGoodWay() {
    if (!bEnableUpdate) co_return;
    // Forgets the previous result, so a search that finds nothing leaves GetOkWebUrl at "".
    okServerUrl.reset();
    std::vector<std::string> candidates = MergeUrls(localAvailUrls, appUrls);
    if (candidates.size() > MANY_URLS) engine::Log::Info("要检测的url太多啦！！" + std::to_string(candidates.size()));
    // The values in force before the search, compared after the loop to decide whether anything
    // has to be stored.
    const std::string lastVer = AppConst::CfgVersion;
    const bool lastLog = AppConst::ForceLog;
    LogPlainHttpRoutes(candidates);

    bool found = false;
    std::string ver, newPlatName;
    bool log = false;
    for (size_t i = 0; i < candidates.size() && !found; ++i) {
        // An empty line of a route list is no address; asking for "app/..." could only fail.
        if (candidates[i].empty()) {
            engine::Log::Warning(std::to_string(i) + " 空的url");
            continue;
        }
        std::string configUrl = MiscCTool::AddVer(ToConfigUrl(candidates[i]));
        engine::Log::Info(std::to_string(i) + " 尝试网络url:" + configUrl);
        std::optional<std::string> text;
        std::string bytes;
        co_await Fetch(configUrl, text, &bytes);
        // Any failed fetch just moves on to the next route; only the loop's end means that no
        // server was found.
        if (!text) continue;
        if (ListSignatureCheck::Required()) {
            // The signature covers the bytes as served, for this platform: an unsigned, altered,
            // older or other platform's configuration is a route that did not answer, and its
            // servers are never probed.
            std::string signatureError;
            ListSignatureCheck::Accepted accepted;
            const ListSignatureCheck::Expectation expect{std::string(ListClaims::ROUTES), AppConst::PlatGameName,
                                                         GetLocalUrlFileFromServer() +
                                                             std::string(ListVersionStore::SUFFIX)};
            co_await ListSignatureCheck::Run(configUrl, bytes, requestTimeout, expect, accepted, signatureError);
            if (!signatureError.empty()) continue;
            // Recorded before the configuration is parsed: if the record cannot be kept, the route
            // is passed over and its content is not used.
            if (std::string error; !ListSignatureCheck::Remember(accepted, &error)) {
                engine::Log::Error("保存url配置失败: " + error);
                continue;
            }
        }

        std::optional<std::vector<std::string>> serverUrls;
        // Cleared for each route, because ParseCfg changes the name only when the configuration
        // has one. Otherwise a name from a route whose servers all failed would be applied with
        // the route that worked.
        newPlatName = "";
        ParseCfg(*text, serverUrls, ver, log, newPlatName);
        // A configuration without a server list is a route without an answering server.
        if (!serverUrls) continue;
        for (size_t k = 0; k < serverUrls->size(); ++k) {
            const std::string& server = (*serverUrls)[k];
            if (server.empty()) {
                engine::Log::Warning(std::to_string(k) + " 空的url");
                continue;
            }
            std::string pingUrl = MiscCTool::AddVer(ToPlatPingUrl(server));
            engine::Log::Info(std::to_string(k) + " 尝试网络url:" + pingUrl);
            std::optional<std::string> answer;
            co_await Fetch(pingUrl, answer);
            // Only the arrival of a response counts; the content of the ping file is not looked
            // at, and an empty one will do.
            if (answer) {
                found = true;
                okServerUrl = server;
                engine::Log::Info("---ping 通的url " + server);
                break;
            }
        }
        // Stored only once a server of the list has answered, so a list of dead servers never
        // replaces the stored one.
        if (found) UpdateNewConfig(configUrl, *serverUrls);
    }

    // The loop stops at the first success, so ver, log and newPlatName belong to the route that
    // worked. Without one, AppConst and the stored configuration stay as they were.
    if (found) {
        co_await engine::NextFrame();
        if (ver != lastVer || log != lastLog) {
            AppConst::CfgVersion = ver;
            AppConst::ForceLog = log;
            nlohmann::ordered_json cfg;
            // Written as "1" or "0" because ParseCfg compares the member with the text "1" at the
            // next start.
            cfg["log"] = log ? "1" : "0";
            cfg["ver"] = ver;
            std::string error;
            if (!AtomicFile::Write(GetLocalCfgFileFromServer(), cfg.dump(), &error))
                engine::Log::Error("保存配置失败: " + error);
            // Has to follow the assignment of ForceLog, which it reads to switch the log object.
            CheckForeOpenLog();
            engine::Log::Info("保存配置版本号:" + AppConst::CfgVersion);
        }
        co_await engine::NextFrame();
        if (!newPlatName.empty()) {
            // PlatGameName comes first, since CheckOutPurePlatName derives platname from it. The
            // name is not part of the stored configuration.
            AppConst::PlatGameName = newPlatName;
            AppFacade::GetApp(FaceType::ePlat)->AdjustPlatName(newPlatName);
            CheckOutPurePlatName();
        }
    }
    engine::Log::Info("配置版本号:" + AppConst::CfgVersion);
    co_await engine::NextFrame();
}

}  // namespace kestrel
