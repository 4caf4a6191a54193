/*
 * Holds the boot object "GameManager" inactive until a server address has been read from a
 * scrambled key, checked and stored in AppConst::WebUrl_key. Awake deactivates the object, then
 * Start runs wait2End, which first awaits ParseGameKey. On success the launcher destroys its own
 * scene object and OnDestroy reactivates the boot object; on failure ParseGameKey does not return,
 * so the hold stays. The tap buttons work beside these routines through logGo and waitTick, to
 * show the log and prolong the wait.
 */
#include "boot/KeyFlieStart.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "boot/LauncherUi.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Button.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Text.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "resources/ResUtil.h"

namespace kestrel {

namespace {

// Works on a copy of the same length. The scramble is a position-dependent XOR, so applying it
// again with the same set restores the data, which is why the Encypt functions also decode.
std::string Unscramble(const std::string& data, const ScrambleSet& set) {
    std::string out(data);
    ResUtil::Apply(out.data(), out.size(), set);
    return out;
}

// What the key carries must read as one line of text: a key scrambled under another table,
// or a damaged file, gives bytes that do not.
bool IsAddressText(const std::string& text) {
    // Lossy decoding alters malformed UTF-8, so a difference from the input means the bytes are
    // not valid text.
    if (text.empty() || DecodeUtf8Lossy(text) != text) return false;
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // be rejected as a control character.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

std::string KeyFlieStart::Encypt_pc(const std::string& data) {
    return Unscramble(data, DeploymentSettings::Get().keyFilePcScramble);
}

std::string KeyFlieStart::Encypt_ios(const std::string& data) {
    return Unscramble(data, DeploymentSettings::Get().keyFileIosScramble);
}

std::string KeyFlieStart::PlatformTag() {
    switch (engine::Application::GetPlatform()) {
        case engine::Platform::eAndroid: return "android";
        case engine::Platform::eIOS: return "ios";
        default: return "pc";
    }
}

// Returns null when neither lookup succeeds. The fallback scans root objects alone, so an inactive
// boot object must sit at the top level of the scene.
engine::SceneObject* KeyFlieStart::FindBootObject() {
    const engine::Scene& scene = engine::Engine::Current().GetScene();
    if (auto* go = scene.Find("/GameManager")) return go;
    // The start scene keeps the boot object inactive while a launcher holds it.
    for (size_t i = 0; i < scene.GetRootCount(); ++i)
        if (auto* root = scene.GetRoot(i); root && root->GetName() == "GameManager") return root;
    return nullptr;
}

KeyFlieStart* KeyFlieStart::CreateInScene(bool bActive) {
    auto root = LauncherUi::Root("KeyFlieStart");
    auto* launcher = root->AddComponent<KeyFlieStart>();
    struct Tap {
        const char* name;
        int tag;
        float x;
    } taps[] = {{"TapReset", TAP_RESET, -100}, {"TapArm", TAP_ARM, 0}, {"TapCount", TAP_COUNT, 100}};
    for (const Tap& t : taps) {
        auto* button = LauncherUi::Element(*root, t.name, t.x, -100, 60, 60)->AddComponent<engine::Button>();
        // The tag is copied because t refers to a local array that is gone when a click arrives.
        button->OnClick().AddListener([launcher, tag = t.tag] { launcher->onClickButton(tag); });
    }
    auto panel = LauncherUi::Element(*root, "LogPanel", 0, 0, 600, 400, false);
    panel->AddComponent<engine::Text>()->raycastTarget = false;  // the taps stay reachable while it shows
    panel->SetActive(false);
    launcher->logGo = panel;
    root->SetActive(bActive);
    return launcher;
}

void KeyFlieStart::Awake() {
    if (auto* go = FindBootObject()) {
        // The reference is kept for OnDestroy, which needs it to reactivate the object.
        mAppGo = engine::Ref<engine::SceneObject>(go);
        go->SetActive(false);
    } else {
        engine::Log::Info("----------file   find no app go----------");
    }
}

void KeyFlieStart::Start() { StartRoutine(wait2End()); }

void KeyFlieStart::OnDestroy() {
    // This is where the boot object is released. While quitting it stays inactive, so the
    // application does not start up during shutdown.
    if (!m_bQuitting && mAppGo && !mAppGo->IsActiveSelf()) mAppGo->SetActive(true);
    if (logGo && logGo->IsActiveSelf()) logGo->SetActive(false);
}

void KeyFlieStart::ShowLog(bool bShow) {
    if (!logGo) return;
    // The true argument includes inactive objects, since the panel is still hidden when its text
    // is filled. Lines logged later appear at the next opening.
    if (bShow)
        if (auto* text = logGo->GetComponentInChildren<engine::Text>(true)) text->SetText(log_);
    logGo->SetActive(bShow);
}

engine::Routine KeyFlieStart::ParseGameKey() {
    AppendLine("---------begin---------");
    bool bBad = false;
    std::string bytes;
    const std::string tag = PlatformTag();
    if (tag == "ios") {
        const std::string url = DeploymentSettings::Get().keyFileIosUrl;
        std::string error = url.empty() ? "no key address (deployment setting keyFileIosUrl)" : "";
        std::shared_ptr<engine::WebRequest> req;
        if (error.empty()) {
            req = engine::WebRequest::Get(url);
            req->Send();
            co_await engine::WaitFor(req);
            if (req->HasError()) error = req->GetError();
        }
        if (!error.empty()) {
            engine::Log::Info("-----ios err----" + error);
            AppendLine("---------ip_ios ERR---------" + error);
            bBad = true;
        } else {
            engine::Log::Info("-----load www------");
            bytes = Encypt_ios(req->GetData());
        }
    } else {
        // No separator is inserted, so one of the two parts has to bring it.
        std::string path = AppFacade::GetDataRootPath() + KEY_FILE;
        std::string which = "1";
        // With an error code, exists() does not throw; a failed check counts as a missing file.
        std::error_code ec;
#ifdef _WIN32
        // Operator machines keep one key for every installation in a fixed place.
        if (tag == "pc" && !std::filesystem::exists(path, ec)) {
            path = "D:/Program Files/gamekey.txt", which = "2";
            if (!std::filesystem::exists(path, ec)) path = "C:/Program Files/gamekey.txt", which = "3";
        }
#endif
        AppendLine("path: " + which);
        if (!std::filesystem::exists(path, ec)) {
            AppendLine("---------no ip---------");
            bBad = true;
        } else if (auto data = ReadWholeFile(path)) {
            bytes = Encypt_pc(*data);
        } else {
            AppendLine("ERR:" + path + " cannot be read");
            bBad = true;
        }
    }
    std::string ip;
    if (!bBad) {
        // The address alone: a line end after it would end up in every URL of the only route.
        ip = Trim(bytes);
        while (!ip.empty() && (ip.back() == '\r' || ip.back() == '\n')) ip.pop_back();
        if (IsAddressText(ip)) {
            AppConst::WebUrl_key = ip;
        } else {
            AppendLine("ERR:the key does not hold an address (written for another deployment, or damaged)");
            // Cleared so that the unreadable bytes do not reach the closing log line.
            ip.clear();
            bBad = true;
        }
    }
    AppendLine("---------end---------" + ip);
    engine::Log::Info(log_);
    if (!bBad) co_return;
    co_await engine::NextFrame();
    if (logGo) {
        ShowLog(true);
        // Dropping the reference pins the panel open: ShowLog now returns early, so taps cannot
        // hide it.
        logGo = engine::Ref<engine::SceneObject>();
        co_await engine::WaitForSeconds(1);
        engine::Log::Info(log_);
    }
    for (;;) co_await engine::NextFrame();  // the boot object stays held
}

engine::Routine KeyFlieStart::wait2End() {
    // Continues only after a key was accepted.
    co_await ParseGameKey();
    for (;;) {
        if (waitTick <= 0) {
            engine::Destroy(&GetSceneObject());
            co_return;
        }
        --waitTick;
        const bool bShown = logGo && logGo->IsActiveSelf();
        co_await engine::WaitForSeconds(0.5);
        engine::Log::Info("------------wait tick " + std::to_string(waitTick) + " " + (bShown ? "True" : "False") +
                          "---------------------");
        // Ten ticks are spent in one 5-second wait, the same time as ten half-second ones. From
        // 30: 29, then 19, 18, then 8, and eight more half seconds make 15 seconds in total.
        if (waitTick > 10) {
            engine::Log::Info(log_);
            co_await engine::WaitForSeconds(5);
            waitTick -= 10;
        }
    }
}

void KeyFlieStart::onClickButton(int tag) {
    if (tag == TAP_RESET) {
        clickNum = 0;
    } else if (tag == TAP_ARM) {
        clickNum = 1;
    } else if (tag == TAP_COUNT && clickNum > 0) {
        // Counts only once armed. If OPEN_TAPS were 3 and CLOSE_TAPS 2, the counter would open the
        // log at 4 and close it at 6.
        ++clickNum;
        if (clickNum == 1 + OPEN_TAPS) {
            engine::Log::Info("----------open-------log------");
            ShowLog(true);
            waitTick = HOLD_TICKS;
        } else if (clickNum == 1 + OPEN_TAPS + CLOSE_TAPS) {
            engine::Log::Info("----------close-------log------");
            ShowLog(false);
            // Lets wait2End finish at its next check; a pending subtraction of 10 merely takes the
            // value below zero, which ends the loop too.
            waitTick = 0;
            clickNum = 0;
        }
    }
    engine::Log::Info("click " + std::to_string(tag) + " " + std::to_string(clickNum));
}

}  // namespace kestrel
