/*
 * Takes the shell from the package's built-in configuration to the start of the platform. Awake
 * attaches the SDK and has ParseCfg turn the JSON into static settings of AppConst, UpdateWorker
 * and MiscCTool; Start then launches the DelayStart routine, registers the event handlers and
 * checks the version. The link between them is m_bConfigured, set as the last step of parsing:
 * without it Start does nothing. After that, bus events arrive at the two handlers, which pass
 * downloads to a LoadFileWorker and sharing or installing to the SDK.
 */
#include "boot/AppStart.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "boot/AppConst.h"
#include "boot/BootFailure.h"
#include "boot/DeploymentSettings.h"
#include "boot/MiscCTool.h"
#include "boot/PrefsSetting.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/Prefs.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "platform/SdkInterface.h"
#include "resources/ResUtil.h"
#include "update/LoadFileWorker.h"
#include "update/UpdateWorker.h"

// The route configuration joins the boot once its code is part of the tree.
#if __has_include("boot/ConfigUpdate.h")
#include "boot/ConfigUpdate.h"
#define KESTREL_HAS_CONFIG_UPDATE 1
#endif

namespace kestrel {

namespace {

// The text of a key: nothing when absent; a JSON null is an error of the configuration.
std::optional<std::string> Text(const nlohmann::json& cfg, const char* key) {
    auto it = cfg.find(key);
    if (it == cfg.end()) return std::nullopt;
    if (it->is_null()) throw ShellError(std::string("the configuration holds null for \"") + key + "\"");
    return JsonText(*it);
}

// An absent key and text that is no integer both give nothing, so callers using "if (auto v =
// ...)" keep the value they had. A JSON null still throws, through Text.
std::optional<int32_t> Int(const nlohmann::json& cfg, const char* key) {
    auto t = Text(cfg, key);
    return t ? TryParseInt32(*t) : std::nullopt;
}

engine::SceneObject* FindInScene(const char* path) { return engine::Engine::Current().GetScene().Find(path); }

void SetAlphaHitThreshold(const char* path, float threshold) {
    if (auto* o = FindInScene(path))
        for (auto* image : o->GetComponents<engine::Image>()) image->alphaHitTestMinimumThreshold = threshold;
}

}  // namespace

void AppStart::Awake() {
    DeploymentSettings::LoadFromPackage();
    // Set before ParseCfg, which reads "PlatName" only in update mode.
    AppConst::UpdateMode = true;
    AppConst::LuaBundleMode = true;
    if (FindInScene("UIRoot/ScreenMask/horizontal")) {
        SetAlphaHitThreshold("UIRoot/ScreenMask/horizontal", 0.5f);
        SetAlphaHitThreshold("UIRoot/ScreenMask/vertical", 0.5f);
    }
    AppConst::bAbAsyncLoad = true;
    engine::SceneObject& self = GetSceneObject();
    sdk = SdkInterface::AttachPlatformSdk(self);
    // Desktop builds read their window settings here; the mobile boot never does.
    if (!engine::Application::IsMobilePlatform()) PaseExPcCfg();
    try {
        ParseCfg();
    } catch (const ShellError&) {
        // Of ParseCfg's own errors only the missing resource arrives here, since it handles bad
        // content itself. A damage report from the archive, if there is one, explains the absence
        // better than the general message.
        const std::string& damage = engine::Engine::Current().GetPackage().ArchiveDamage();
        BootFailure::Fatal(damage.empty() ? "no usable package: it holds no built-in configuration (Resources/config)"
                                          : "no usable package: " + damage);
        throw;  // logged by the creation step, as the boot's own error
    }
#ifdef KESTREL_HAS_CONFIG_UPDATE
    ConfigUpdate::Inst().Init();
#endif
}

void AppStart::ParseCfg() {
    // The delay, the address and the network check go back to their defaults first, so a key
    // missing from the configuration cannot leave an earlier value in force.
    delaySec = 0;
    AppConst::WebUrl = "127.0.0.1";
    UpdateWorker::autoCheckNet = false;

    auto text = engine::Engine::Current().GetPackage().LoadResource("config");
    if (!text) throw ShellError("缺少配置");
    engine::Log::Info("App内置配置内容 " + CutForLog(*text));

    // An error anywhere in this block ends the parsing, but settings assigned before it stay
    // assigned.
    try {
        nlohmann::json cfg = nlohmann::json::parse(*text);
        if (!cfg.is_object()) throw ShellError("the built-in configuration is not a JSON object");
        MiscCTool::InitPackResInfo(cfg);

        auto url = Text(cfg, "url");
        if (url || AppConst::WebUrl_key) {
            // The key file's address wins over "url"; *url is read only when there is no such
            // address, and the condition above then guarantees that it holds a text. The suffix is
            // added once: with "/x", "host" becomes "host/x" and "host/x" stays. With neither
            // source the loopback address remains.
            AppConst::WebUrl = AppConst::WebUrl_key ? *AppConst::WebUrl_key : Trim(*url);
            const std::string suffix = MiscCTool::GetWebUrlSuffix();
            if (!suffix.empty() && !EndsWith(AppConst::WebUrl, suffix)) AppConst::WebUrl += suffix;
            engine::Log::Info("-------AppConst.WebUrl---" + AppConst::WebUrl);
        }

        auto ver = Text(cfg, "ver");
        if (!ver) throw ShellError("the built-in configuration has no \"ver\"");
        // A missing "ver" is fatal, while one that is no integer leaves Version as it was.
        if (auto v = TryParseInt32(*ver)) AppConst::Version = *v;

        if (auto v = Int(cfg, "UpdateResExternal")) {
            // 1 gives true and false, 0 gives false and true, and -1 gives false for both. Without
            // the key both fields keep their values.
            AppConst::UpdateGameResAtExt = *v > 0;
            AppConst::bDefaultGameLoad = *v == 0;
        }

        if (auto lang = Text(cfg, "lang")) {
            std::string code = Trim(*lang);
            engine::Prefs& prefs = engine::Prefs::Current();
            // Written only while no language is stored, so the package's default never replaces an
            // existing choice.
            if (!code.empty() && prefs.GetString(PrefsSetting::lang, "").empty()) prefs.SetString(PrefsSetting::lang, code);
        }

        if (AppConst::UpdateMode) {
            if (auto name = Text(cfg, "PlatName")) AppConst::PlatGameName = Trim(*name);
            if (MiscCTool::IsDefualtCheckNetOnBoot(AppConst::PlatGameName)) {
                // Defaults for certain platform names. "delay" and "autochecknet" are read
                // afterwards and so override them: a configured delay of 0 replaces the 5.
                delaySec = 5;
                UpdateWorker::autoCheckNet = true;
                engine::Log::Info("默认启动时检测网络。 " + AppConst::PlatGameName);
            }
        }

        if (auto v = Int(cfg, "delay")) delaySec = *v;
        if (auto v = Int(cfg, "autochecknet")) UpdateWorker::autoCheckNet = *v > 0;
        if (auto v = Int(cfg, "offnet")) AppConst::bEnableOffnet = *v > 0;
        if (auto v = Int(cfg, "downloadType")) AppConst::LoadType = *v;

        auto caseSense = Int(cfg, "caseSense");
        const bool bCaseSense = caseSense && *caseSense > 0;
        // The launcher's suffix joins before the case is folded: "MyPlat" with "2" becomes
        // "myplat2", or stays "MyPlat2" when "caseSense" is above 0.
        std::string name = Trim(AppConst::PlatGameName);
        if (AppConst::PlatGameNameSt) name += Trim(*AppConst::PlatGameNameSt);
        AppConst::PlatGameName = bCaseSense ? name : ToLowerAscii(name);
        engine::Log::Info("AppStart PlatGameName " + AppConst::PlatGameName);

        int debug = 0;
        if (auto t = Text(cfg, "debug")) debug = TryParseInt32(*t).value_or(0);
        // A "debug" that is absent or no integer counts as 0 and so turns bFormat on.
        MiscCTool::bFormat = debug <= 0;

        if (auto t = Text(cfg, "ExternalPingUrl")) AppConst::ExternalPingUrl = *t;
        if (auto t = Text(cfg, "luaCPath")) AppConst::LuaCPath = *t;
        // Text that is no number gives 0 here; only an absent key keeps the current value.
        if (auto t = Text(cfg, "PingWaitTime")) AppConst::PingWaitTime = static_cast<float>(TryParseReal(*t).value_or(0.0));

        if (auto v = Int(cfg, "fitScreen"); v && *v == 1)
            if (auto* mask = FindInScene("UIRoot/ScreenMask")) mask->SetActive(false);

        m_bConfigured = true;
    } catch (const std::exception& e) {
        engine::Log::Error(e.what());
        BootFailure::Fatal("the package's built-in configuration is not usable (Resources/config)");
        engine::Destroy(this);
    }
}

void AppStart::Start() {
    // Both failure paths are covered: parsing that never finished, and a component already marked
    // for destruction.
    if (!m_bConfigured || IsDestroyPending()) return;
    if (sdk) sdk->InitBugly();
    StartRoutine(DelayStart());
    EventManager& bus = EventManager::Inst();
    bus.Register(EEvent::LoadFile, EventHandler_mgr::Of<&AppStart::OnLoadFileHandler>(this));
    bus.Register(EEvent::Excute, EventHandler_mgr::Of<&AppStart::OnExcuteHandler>(this));
    // The check can throw, so it comes after the routine and the handlers are in place.
    CheckVer();
    engine::Log::Info("-------AppConst.CodeVer---" + std::to_string(AppConst::CodeVer()));
}

void AppStart::CheckVer() { CheckVer(AppConst::VerDesc(), engine::Application::GetPlatform()); }

// Looks for platform names inside desc, which may list several. "Editor;Android;" contains
// "Android" as well, so the Android case has to rule out "Editor" separately. Taking both values
// as parameters lets a caller check any pair.
void AppStart::CheckVer(const std::string& desc, engine::Platform platform) {
    auto has = [&desc](const char* target) { return desc.find(target) != std::string::npos; };
    switch (platform) {
        case engine::Platform::eAndroid:
            if (has("Editor")) throw ShellError("is Editor ver");
            if (!has("Android")) throw ShellError("no Android ver");
            if (has("Iphone")) throw ShellError("is Iphone ver");
            return;
        case engine::Platform::eIOS:
            if (has("Editor")) throw ShellError("is Editor ver");
            if (!has("Iphone")) throw ShellError("no Iphone ver");
            return;
        case engine::Platform::eEditor:
            if (!has("Editor")) throw ShellError("no Editor ver");
            return;
        case engine::Platform::eDesktop:
            if (!has("Desktop")) throw ShellError("no Desktop ver");
            return;
    }
}

engine::Routine AppStart::DelayStart() {
    ResUtil::InstallBootParameters(AppConst::UpdateMode);
    // A delay of zero or below skips the wait, and StartUp is then reached without suspending.
    if (delaySec > 0) co_await engine::WaitForSeconds(delaySec);
    AppFacade::GetApp(FaceType::ePlat)->StartUp("");
    co_await engine::NextFrame();
    if (sdk) sdk->GetIMEI();
}

void AppStart::OnLoadFileHandler(EventArgs& args) {
    if (args.size() < 3 || args[0].ToInt16() != 0) return;  // 1 and 2 are the download's own reports
    const std::string url = args[1].ToText(), localPath = args[2].ToText();
    // The worker is created on the first request and reused while it stays on this object.
    auto* worker = GetSceneObject().GetComponent<LoadFileWorker>();
    if (!worker) worker = GetSceneObject().AddComponent<LoadFileWorker>();
    if (worker) worker->Load(url, localPath);
}

void AppStart::OnExcuteHandler(EventArgs& args) {
    if (args.empty() || !sdk) return;
    const int16_t code = args[0].ToInt16();
    // Code 1 needs three texts after it and code 0 needs one. Shorter argument lists and other
    // codes are ignored, so no missing argument is read.
    if (code == 1 && args.size() >= 4)
        StartRoutine(sdk->ShareImg(args[1].ToText(), args[2].ToText(), args[3].ToText()));
    else if (code == 0 && args.size() >= 2)
        StartRoutine(sdk->InstallPack(args[1].ToText()));
}

void AppStart::OnLaunchInfo(const std::string& launchInfo) { MiscCTool::ParseLuachInfo(launchInfo); }

void AppStart::PaseExPcCfg() {
    if (engine::Application::IsMobilePlatform()) return;
    // With error codes instead of exceptions, an unreadable working directory is treated like a
    // missing file.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::current_path(ec) / "exCfg.txt";
    if (ec || !std::filesystem::is_regular_file(file, ec)) return;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json cfg = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!cfg.is_object()) {
        engine::Log::Error("exCfg.txt is not a JSON object; the window settings are left as they are");
        return;
    }
    try {
        // 1 switches to full screen at the current size and ignores "ScreenWh"; other non-zero
        // values change nothing. Only 0, which also stands for absent or unreadable, goes on to
        // the window size.
        const int f = Int(cfg, "FullScreen").value_or(0);
        if (f == 1) engine::Screen::SetResolution(engine::Screen::GetWidth(), engine::Screen::GetHeight(), true);
        if (f != 0) return;
        auto wh = Text(cfg, "ScreenWh");
        if (!wh) return;
        // For "1280;720" sep is 4: the width is the first four characters and the height runs to
        // the end. In "1280;720;x" the next separator is at 8, so the height takes 8 - 4 - 1 = 3
        // characters. Without a separator the height is empty and the text is rejected below.
        size_t sep = wh->find(';');
        std::optional<int32_t> w = TryParseInt32(wh->substr(0, sep));
        std::optional<int32_t> h = sep == std::string::npos ? std::nullopt : TryParseInt32(wh->substr(sep + 1, wh->find(';', sep + 1) - sep - 1));
        if (!w || !h || *w <= 0 || *h <= 0) {
            engine::Log::Error("exCfg.txt: \"ScreenWh\" needs width;height, got " + *wh);
            return;
        }
        engine::Screen::SetResolution(*w, *h, false);
    } catch (const std::exception& e) {
        // A null value makes Text throw; here that is only logged, so a bad window file does not
        // stop the boot.
        engine::Log::Error(std::string("exCfg.txt: ") + e.what());
    }
}

}  // namespace kestrel
