/*
 * Implements stateless helpers around the engine and the Java bridge, plus a little process-wide
 * state held in statics. The package configuration and the launch information are each filled
 * once, and later calls leave them as they are. Launch parameters come from the Java bridge on
 * mobile and from the command line elsewhere. The socket callbacks are the only state guarded by a
 * mutex, because socket threads read them while the scripts may replace them. Bad arguments are
 * mostly logged and ignored, while a command-line value that is not Base64 throws.
 */
#include "boot/MiscCTool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "boot/JavaNames.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Asset.h"
#include "engine/JavaBridge.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Texture2D.h"
#include "facades/AppFacade.h"
#include "facades/QuitExcutor.h"

namespace kestrel {

bool MiscCTool::InitPackResInfo(const nlohmann::json& cfg) {
    if (cfg.is_null() || _packResCfg) return false;
    // Keeps a private copy, so later changes to the caller's cfg do not show up in GetPackResVal.
    _packResCfg = std::make_shared<const nlohmann::json>(cfg);
    return true;
}

std::string MiscCTool::GetPackResVal(const std::string& key) {
    // The stored configuration may be any non-null JSON value, such as an array, and only an
    // object can be searched by key.
    if (!_packResCfg || !_packResCfg->is_object()) return "";
    auto it = _packResCfg->find(key);
    if (it == _packResCfg->end() || it->is_null()) return "";
    return Trim(JsonText(*it));
}

void MiscCTool::ResetPackResInfo() { _packResCfg.reset(); }

std::string MiscCTool::GetWebUrlSuffix() { return "Android/"; }

bool MiscCTool::IsDefualtCheckNetOnBoot(const std::string& platname) {
    std::string n = ToLowerAscii(Trim(platname));
    return EndsWith(n, "tc") || EndsWith(n, "touch") || EndsWith(n, "jp");
}

void MiscCTool::ParseLuachInfo(const std::optional<std::string>& launchInfo) {
    if (!launchInfo || mLuanchInfoKeys) return;
    // The map is created before the text is checked, so text without a usable "//" still uses up
    // the one parse and leaves an empty map. An absent launchInfo does not, and a later call can
    // still fill it.
    mLuanchInfoKeys = std::make_unique<std::map<std::string, std::string>>();
    const std::string& text = *launchInfo;
    size_t start = text.find("//");
    if (start == std::string::npos || start == 0) return;
    std::string rest = text.substr(start + 2);
    for (bool bLast = false; !bLast;) {
        std::string item;
        size_t amp = rest.find('&');
        if (amp != std::string::npos && amp > 0) {
            item = rest.substr(0, amp);
            rest = rest.substr(amp + 1);
        } else {
            item = rest;
            bLast = true;
        }
        engine::Log::Info("luach item " + item);
        size_t eq = item.find('=');
        // Both sides of the first "=" must be non-empty, so "k" , "=v" and "k=" are skipped.
        // Further "=" signs belong to the value: "k=a=b" gives k the value "a=b".
        if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size()) continue;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        engine::Log::Info("luach key " + key + " : value " + value);
        mLuanchInfoKeys->emplace(key, value);  // the first value of a key stays
    }
}

// --- Server addresses and platform names ------------------------------------------------------

std::string MiscCTool::AddVer(const std::string& url) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Maps hours 0 and 12 to 12, and 13 to 1.
    int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_min, t.tm_mday, hour12, t.tm_min,
                  t.tm_sec);
    return url + "?v=" + stamp;
}

std::string MiscCTool::GetPlatWebDirName(const std::string& platname) {
    std::string n = ToLowerAscii(Trim(platname));
    // Returns at the first match, so just one ending is removed: "jptc" becomes "jp", and a name
    // that is only "tc" becomes empty.
    for (std::string_view suffix : {"tc", "jp", "touch"})
        if (EndsWith(n, suffix)) return n.substr(0, n.size() - suffix.size());
    return n;
}

// --- Launch parameters --------------------------------------------------------------------------

namespace {
// Creates a bridge object for the call and turns a null result or a thrown std::exception into "",
// so callers cannot tell a failure from an absent parameter.
std::string CallHostBridge(const java::Method& method, const std::string& param) {
    try {
        engine::JavaObject bridge = java::New(java::HOST2ANDROID, java::NEW_DEFAULT);
        engine::JavaValue result = java::Call(bridge, method, {param});
        return result.IsNull() ? "" : result.AsString();
    } catch (const std::exception&) {
        return "";  // no bridge class on this host, or the call failed
    }
}
}  // namespace

std::string MiscCTool::GetStartParameter(const std::string& param) {
    // The bridge is asked on every platform, but its answer counts only on mobile; elsewhere the
    // command line decides.
    std::string result = CallHostBridge(java::HOST_GET_QUERY_PARAMETER, param);
    return engine::Application::IsMobilePlatform() ? result : getPCStartParameter(param);
}

std::string MiscCTool::GetStringExtra(const std::string& param) {
    std::string result = CallHostBridge(java::HOST_GET_STRING_EXTRA, param);
    return engine::Application::IsMobilePlatform() ? result : getPCStartParameter(param);
}

std::string MiscCTool::getPCStartParameter(const std::string& key) {
    const auto& args = engine::Application::GetCommandLineArgs();
    const std::string wanted = Trim(key);
    // Starts at 1 because argument 0 is by convention the program itself.
    for (size_t i = 1; i < args.size(); ++i) {
        size_t p = args[i].find('=');
        if (p == std::string::npos || p < 2) continue;
        // Splitting at the first "=" keeps Base64 padding in the value: "id=YWI=" gives the name
        // "id" and the value "YWI=", which decodes to "ab".
        std::string name = args[i].substr(0, p), value = args[i].substr(p + 1);
        if (Trim(name) != wanted) continue;
        engine::Log::Info("-getPCStartParameter " + name + ":" + value);
        auto bytes = DecodeBase64(Trim(value));
        if (!bytes) throw ShellError("getPCStartParameter: the value of " + name + " is not Base64");
        return DecodeUtf8Lossy(*bytes);
    }
    return "";
}

// --- Socket hooks -------------------------------------------------------------------------------

void MiscCTool::SetSckLuaCb(SckCallback initedCb, SckCallback connectedCb, SckModeCallback revMode) {
    // All three hooks change under one lock, so no reader sees a half-written function object.
    // Passing empty functions removes the hooks.
    std::lock_guard<std::mutex> lock(s_sckMutex);
    mInitSckCb = std::move(initedCb);
    mConnectSckCb = std::move(connectedCb);
    mSelectRevMode = std::move(revMode);
}

void MiscCTool::OnInitedSck(const std::any& sck, const std::string& param) {
    // The callback is copied under the lock and called after it is released. The mutex is not
    // recursive, so a callback that calls SetSckLuaCb would otherwise deadlock, and a slow one
    // would block other socket threads. A copy already taken may still run after the hooks are
    // replaced.
    SckCallback cb;
    {
        std::lock_guard<std::mutex> lock(s_sckMutex);
        cb = mInitSckCb;
    }
    if (cb) cb(sck, param);
}

void MiscCTool::OnConnectSck(const std::any& sck, const std::string& param) {
    SckCallback cb;
    {
        std::lock_guard<std::mutex> lock(s_sckMutex);
        cb = mConnectSckCb;
    }
    if (cb) cb(sck, param);
}

int MiscCTool::GetSckRevMode(const std::string& param) {
    // Copied out under the lock and called outside it, for the same reason as in OnInitedSck.
    SckModeCallback cb;
    {
        std::lock_guard<std::mutex> lock(s_sckMutex);
        cb = mSelectRevMode;
    }
    return cb ? cb(param) : 0;
}

// --- Quitting -----------------------------------------------------------------------------------

void MiscCTool::Quit(int type) {
    auto go = engine::SceneObject::Create("quit");
    go->AddComponent<QuitExcutor>()->step = type;
}

// An empty function restores the default exit of CsQuit.
void MiscCTool::SetProcessExit(std::function<void(int)> exitFn) { s_processExit = std::move(exitFn); }

void MiscCTool::CsQuit(int code) {
    // A replacement may return, and then CsQuit returns to its caller too.
    if (s_processExit) {
        s_processExit(code);
        return;
    }
    // _Exit runs no destructors or atexit handlers and need not flush open streams, so the log is
    // closed and the C streams are flushed first.
    engine::Log::CloseFile();
    std::fflush(nullptr);
    std::_Exit(code);
}

void MiscCTool::QuitPlat() { AppFacade::Clear(FaceType::ePlat); }

// --- Host helpers -------------------------------------------------------------------------------

void MiscCTool::CallComponent(const std::string& appName, const std::string& androidName) {
    // A failing step of the Java sequence ends it and is logged; the caller gets no result either
    // way.
    try {
        using engine::JavaBridge;
        engine::JavaObject intent = java::New(java::INTENT, java::NEW_FROM_STRING, {JavaBridge::GetStatic(java::INTENT, "ACTION_VIEW")});
        engine::JavaObject component = java::New(java::COMPONENT_NAME, java::NEW_FROM_TWO_STRINGS, {appName, androidName});
        java::Call(intent, java::SET_COMPONENT, {component});
        engine::JavaObject activity = JavaBridge::GetStatic(JavaBridge::PLAYER_CLASS, "currentActivity").AsObject();
        java::Call(activity, java::START_ACTIVITY, {intent});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("CallComponent ") + appName + "/" + androidName + ": " + e.what());
    }
}

void MiscCTool::SetBackLoadingPriority(int level) {
    engine::Log::Info("last backloading priority " + std::to_string(engine::Application::GetBackgroundLoadingPriority()));
    engine::Application::SetBackgroundLoadingPriority(level);
    // Reads the priority back from the engine, so the log shows what is in effect rather than what
    // was asked for.
    engine::Log::Info("now backloading priority " + std::to_string(engine::Application::GetBackgroundLoadingPriority()));
}

void MiscCTool::SetCursor(const std::shared_ptr<engine::Asset>& tex1, float pointX, float pointY, int t) {
    engine::Cursor::SetCursor(std::dynamic_pointer_cast<engine::Texture2D>(tex1), pointX, pointY, t != 0);
}

void MiscCTool::SetCursorStatus(int status, int val) {
    if (status == 1) {
        // The range is checked before the cast, so that no value outside the three lock modes
        // reaches the engine.
        if (val < 0 || val > 2) {
            engine::Log::Warning("SetCursorStatus: no cursor lock mode " + std::to_string(val));
            return;
        }
        engine::Cursor::SetLockState(static_cast<engine::CursorLockMode>(val));
    } else if (status == 0) {
        engine::Cursor::SetVisible(val > 0);
    }
}

int MiscCTool::GetCursorVal(int status) {
    if (status == 1) return static_cast<int>(engine::Cursor::GetLockState());
    if (status == 0) return engine::Cursor::IsVisible() ? 1 : 0;
    // An unknown status also reads as 0, the same as a free or hidden cursor.
    return 0;
}

void MiscCTool::SetOrientation(int val) {
    using O = engine::ScreenOrientation;
    // The order must match the script codes 1 to 5, since the code minus one is the index: 4 picks
    // eLandscapeRight at index 3.
    static const O byCode[] = {O::ePortrait, O::ePortraitUpsideDown, O::eLandscapeLeft, O::eLandscapeRight, O::eAutoRotation};
    if (val < 1 || val > 5) {
        engine::Log::Warning("SetOrientation: no orientation " + std::to_string(val));
        return;
    }
    engine::Screen::SetOrientation(byCode[val - 1]);
}

// --- Byte arrays and textures -------------------------------------------------------------------

std::vector<uint8_t> MiscCTool::GenBytes(int size) {
    // Without this check the cast to size_t would turn a negative size into an enormous
    // allocation.
    if (size < 0) {
        engine::Log::Error("GenBytes: negative size " + std::to_string(size));
        return {};
    }
    return std::vector<uint8_t>(static_cast<size_t>(size), 0);
}

void MiscCTool::CopyToBytes(std::vector<uint8_t>& dst, int offset, const std::vector<uint8_t>& src, int size) {
    if (size <= 0) return;
    // The sign of offset is tested before it is cast, and the sum is formed in size_t so that it
    // cannot overflow int. With a target of 10 bytes, offset 8 and size 3 give 11 and are refused.
    if (offset < 0 || static_cast<size_t>(size) > src.size() || static_cast<size_t>(offset) + static_cast<size_t>(size) > dst.size()) {
        engine::Log::Error("CopyToBytes: " + std::to_string(size) + " bytes at " + std::to_string(offset) + " do not fit (source " +
                           std::to_string(src.size()) + ", target " + std::to_string(dst.size()) + ")");
        return;
    }
    std::copy(src.begin(), src.begin() + size, dst.begin() + offset);
}

std::shared_ptr<engine::Texture2D> MiscCTool::CreateTexture(int width, int height, int format, bool mipmaps) {
    // Negative dimensions are clamped to 0 instead of being passed on.
    auto tex = std::make_shared<engine::Texture2D>("", std::max(width, 0), std::max(height, 0));
    tex->SetFormat(format, mipmaps);
    return tex;
}

void MiscCTool::Tex32Apply(const std::shared_ptr<engine::Texture2D>& tex, const std::vector<uint8_t>& data) {
    if (!tex || data.size() % 4 != 0) return;
    // Apply is reached only when the pixels were accepted, so refused data is never uploaded.
    if (!tex->SetPixels32(data.data(), data.size())) {
        engine::Log::Error("Tex32Apply: " + std::to_string(data.size() / 4) + " pixels for a texture of " +
                           std::to_string(tex->GetWidth()) + "x" + std::to_string(tex->GetHeight()));
        return;
    }
    tex->Apply();
}

}  // namespace kestrel
