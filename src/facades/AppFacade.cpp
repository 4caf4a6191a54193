/*
 * Keeps at most one facade per FaceType slot and derives its folders and URLs from m_GameName.
 * GetApp fills a slot and Clear empties it, while StartUp links the facade to its root object and
 * launches the managers. A rename reaches the two cached paths differently: m_DataPath keeps the
 * name it was first read with, whereas m_UrlPath is rebuilt by UpdateUrlPath and AdjustPlatName.
 * StartUp should therefore get its name before DataPath is first read.
 */
#include "facades/AppFacade.h"

#include "boot/AppConst.h"
#include "boot/MiscCTool.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/StartUpCommand.h"

namespace kestrel {

namespace {
// A negative value wraps to a huge index in the cast, so the one comparison covers both ends.
size_t Slot(FaceType t) {
    auto i = static_cast<size_t>(t);
    if (i >= static_cast<size_t>(FaceType::eCnt)) throw ShellError("no facade slot " + std::to_string(i));
    return i;
}
}  // namespace

AppFacade::Ptr AppFacade::GetApp(FaceType appType) {
    Ptr& slot = instances[Slot(appType)];
    if (!slot) {
        // The constructor is private, which rules out make_shared; reset also sets up the
        // shared_from_this that StartUp relies on.
        slot.reset(new AppFacade());
        slot->m_InstType = appType;
        slot->m_GameName = appType == FaceType::eGame ? "tamzo" : AppConst::PlatGameName;
    }
    return slot;
}

AppFacade::Ptr AppFacade::PeekApp(FaceType appType) { return instances[Slot(appType)]; }

// The local pointer keeps the facade alive through its own Clear even if the slot was its last
// holder. A GetApp call made meanwhile gets a new facade.
void AppFacade::Clear(FaceType appType) {
    Ptr& slot = instances[Slot(appType)];
    if (!slot) return;
    Ptr facade = std::move(slot);  // the slot is empty before any destruction callback runs
    facade->Clear();
}

void AppFacade::ClearAll() {
    for (size_t i = 0; i < instances.size(); ++i) Clear(static_cast<FaceType>(i));
}

void AppFacade::StartUp(const std::string& gameName) {
    if (!gameName.empty()) m_GameName = gameName;
    engine::SceneObject& root = AppGameManager();
    auto* wrapper = root.GetComponent<AppFacadeWrapper>();
    if (!wrapper) wrapper = root.AddComponent<AppFacadeWrapper>();
    // Must precede StartUpCommand: components derived from Base reach their facade through this
    // link, and RequireFacade throws without it. A repeated StartUp reuses the wrapper.
    if (wrapper) wrapper->appFacade = shared_from_this();
    StartUpCommand::Execute(*this);
}

const std::string& AppFacade::PackExtName() const {
    return m_InstType == FaceType::eGame ? AppConst::GameExNm : AppConst::PlatExNm;
}

const std::string& AppFacade::WorkDir() const {
    return m_InstType == FaceType::eGame ? AppConst::GameWorkName : AppConst::PlatWorkName;
}

const std::string& AppFacade::DataPath() {
    if (!m_DataPath) m_DataPath = GetDataPathByGameName(m_GameName);
    return *m_DataPath;
}

const std::string& AppFacade::UrlPath() {
    if (!m_UrlPath) m_UrlPath = GetUrlByGameName(m_GameName);
    return *m_UrlPath;
}

void AppFacade::UpdateUrlPath() { m_UrlPath = GetUrlByGameName(m_GameName); }

std::string AppFacade::GetRelativePath() { return "file:///" + DataPath(); }

std::string AppFacade::AppContentPath() const { return GetPackageRootPath() + m_GameName + "/"; }

void AppFacade::AdjustPlatName(const std::string& name) {
    if (MiscCTool::bFormat) return;
    engine::Log::Info("----调整平台名！！！！！---" + name);
    m_GameName = name;
    m_UrlPath = GetUrlByGameName(name);
}

std::string AppFacade::GetDataRootPath() {
    if (engine::Application::IsMobilePlatform()) return engine::Application::GetPersistentDataPath() + "/";
#ifdef __APPLE__
    if (engine::Application::IsEditor()) {
        const std::string& d = engine::Application::GetDataPath();
        size_t slash = d.rfind('/');
        // Keeps the slash: "/work/Proj/Assets" gives "/work/Proj/".
        return slash == std::string::npos ? d : d.substr(0, slash + 1);
    }
#endif
    return engine::Application::GetDataPath() + "/StreamingAssets/";
}

// The folder is lower-case while GetUrlByGameName keeps the case: "TamZo" becomes "tamzo/" on disk
// but "TamZo/" in the URL.
std::string AppFacade::GetDataPathByGameName(const std::string& gameName) {
    return GetDataRootPath() + ToLowerAscii(gameName) + "/";
}

std::string AppFacade::GetUrlByGameName(const std::string& gameName) {
    return AppConst::WebUrl + Trim(gameName) + "/";
}

bool AppFacade::IsGameName(const std::string& gameName, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // Emptiness and dot names are judged after trimming, so " .. " is refused too; the loop below
    // checks the untrimmed name, so a trailing newline fails.
    const std::string name = Trim(gameName);
    if (name.empty()) return fail("is empty");
    if (name == "." || name == "..") return fail("names a folder level");
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : gameName) {
        if (c < 0x20 || c == 0x7F) return fail("holds a control character");
        if (c == '/' || c == '\\') return fail("holds a path separator");
        if (c == ':' || c == '?' || c == '#' || c == '%') return fail("holds a character that changes a path or URL");
    }
    return true;
}

std::string AppFacade::GetPackageRootPath() {
    const std::string& d = engine::Application::GetDataPath();
    switch (engine::Application::GetPlatform()) {
        case engine::Platform::eIOS: return d + "/Raw/";
        // Android assets lie inside the package archive, so this root is a URL and not a path that
        // file functions can open.
        case engine::Platform::eAndroid: return "jar:file://" + d + "!/assets/";
        default: return d + "/StreamingAssets/";
    }
}

}  // namespace kestrel
