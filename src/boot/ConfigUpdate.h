#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Ref.h"

namespace engine {
class SceneObject;
class WebRequest;
}  // namespace engine

namespace kestrel {

// The update routes: base addresses of mirrored update servers. Keeps the built-in route list
// (or the launcher's server alone) and the servers of the last remote route configuration that
// worked, picks a server that answers, and remembers what it learned in the data root
// ("svrurl_app.txt", scrambled, and "cfg_app.txt"). One per process, on the scene object
// "UrlsUpdate". Main thread only.
class ConfigUpdate : public engine::Behaviour {
    KESTREL_COMPONENT(ConfigUpdate, engine::Behaviour)

public:
    // The instance; created with its scene object on first use, and again if it was destroyed.
    static ConfigUpdate& Inst();

    // Loads the routes and the stored state; once per process (later calls do nothing).
    void Init();
    bool IsEnable() const { return bEnableUpdate; }
    unsigned WantedFrameSteps() const override { return eNone; }
    // Chooses a server: for each candidate route (stored first, then built-in), fetch its
    // remote configuration, then probe its servers in order; the first that answers wins.
    engine::Routine FindOneGoodWay();
    // "" when no server answered, otherwise the server's platform folder.
    std::string GetOkWebUrl() const;

    // Address forms.
    static std::string ValidUrl(const std::string& url);  // trimmed, lower-cased
    static std::string ToWebUrl(const std::string& url);
    static std::string ToPlatPingUrl(const std::string& url);
    std::string ToConfigUrl(const std::string& url) const;

    // One address per LF-separated line; CRs become blanks; every line (empty ones included)
    // in normal form.
    static std::vector<std::string> ParseTextToUrls(const std::string& text);
    static std::vector<std::string> MergeUrls(const std::vector<std::string>& urls1, const std::vector<std::string>& urls2);
    // Parses a route configuration. urls stays empty (no list) when the text has none; ver and
    // openLog start at "" and false; platname is only replaced by a remote "platname" outside
    // release builds. Errors are logged; the outputs keep what was assigned before.
    static void ParseCfg(const std::string& text, std::optional<std::vector<std::string>>& urls, std::string& ver,
                         bool& openLog, std::string& platname);
    // The response text of a finished request, or nothing (logged); releases the request.
    static std::optional<std::string> GetTextFromWeb(engine::WebRequest& request);
    // Stores the server list unless it equals the one loaded at Init.
    void UpdateNewConfig(const std::string& configUrl, const std::vector<std::string>& serverUrls);
    void CheckForeOpenLog();
    void CheckOutPurePlatName();

    static std::string GetLocalUrlFileFromServer();
    static std::string GetLocalCfgFileFromServer();
    // The stored server list's byte scramble (its own inverse).
    static void SimpleEnc(std::string& bytes);

    bool bInit = false;
    bool bEnableUpdate = false;
    std::optional<std::string> okServerUrl;
    std::string platname;
    std::vector<std::string> appUrls;
    std::vector<std::string> localAvailUrls;
    engine::Ref<engine::SceneObject> logRootGo;
    // Time limit of each configuration fetch and server probe, in seconds.
    double requestTimeout = 5.0;

private:
    static inline engine::Ref<ConfigUpdate> inst;
    // Once per process: which candidate routes are plain HTTP, and why that is acceptable.
    void LogPlainHttpRoutes(const std::vector<std::string>& routes);
    bool m_bPlainHttpLogged = false;
    // Sends a GET with the time limit and waits for it; the text when it succeeded.
    // bytes, when given, receives the body as served (before the text form drops a BOM).
    engine::Routine Fetch(std::string url, std::optional<std::string>& text, std::string* bytes = nullptr);
};

}  // namespace kestrel
