#include "scripting/Util.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "boot/AppStart.h"
#include "boot/ShellError.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/NetworkReachability.h"
#include "engine/Prefs.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "update/UpdateResWorker.h"

namespace kestrel {

namespace {
constexpr size_t MD5FILE_BLOCK = 1 << 20;

// Closes the descriptor on every path out of md5file.
struct FileHandle {
    int fd;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

std::string Util::ToHex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string Util::md5(std::string_view source) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, source.size(), reinterpret_cast<const uint8_t*>(source.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    return ToHex(digest, MD5_DIGEST_SIZE);
}

std::string Util::md5file(const std::string& file) {
    auto fail = [&](const std::string& cause) -> ShellError { return ShellError("md5file() fail, error:" + cause); };
    FileHandle h{::open(file.c_str(), O_RDWR | O_CLOEXEC)};
    if (h.fd < 0) throw fail("cannot open '" + file + "': " + std::strerror(errno));
    ::posix_fadvise(h.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    md5_ctx ctx;
    md5_init(&ctx);
    std::unique_ptr<uint8_t[]> block(new uint8_t[MD5FILE_BLOCK]);
    for (;;) {
        ssize_t n = ::read(h.fd, block.get(), MD5FILE_BLOCK);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("cannot read '" + file + "': " + std::strerror(errno));
        }
        md5_update(&ctx, static_cast<size_t>(n), block.get());
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    return ToHex(digest, MD5_DIGEST_SIZE);
}

double Util::GetTime() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

bool Util::NetAvailable() {
    return engine::Reachability::GetInternetReachability() != engine::NetworkReachability::eNotReachable;
}

bool Util::IsWifi() {
    return engine::Reachability::GetInternetReachability() == engine::NetworkReachability::eReachableViaLocalAreaNetwork;
}

std::string Util::GetPrefs(const std::string& key, const std::string& defualtVal) {
    return engine::Prefs::Current().GetString(key, defualtVal);
}

void Util::SetPrefs(const std::string& key, const std::string& val) { engine::Prefs::Current().SetString(key, val); }

void Util::QuitApp() { engine::Application::Quit(0); }

// --- Switching between the hall and a game -----------------------------------------------------

namespace {
GameManager* PlatGameManager() {
    auto plat = AppFacade::PeekApp(FaceType::ePlat);
    return plat ? plat->GetManager<GameManager>(ManagerName::Game) : nullptr;
}

bool CheckGameName(const char* op, const std::string& gameName) {
    std::string why;
    if (AppFacade::IsGameName(gameName, &why)) return true;
    engine::Log::Error(std::string(op) + ": refused game name \"" + gameName + "\": " + why);
    return false;
}
}  // namespace

void Util::StartGame(const std::string& gameName) {
    if (!gameName.empty() && !CheckGameName("StartGame", gameName)) return;
    AppFacade::GetApp(FaceType::eGame)->StartUp(gameName);
}

void Util::QuitGame() { AppFacade::Clear(FaceType::eGame); }

void Util::Restart() {
    AppFacade::Clear(FaceType::ePlat);
    EventManager::Inst().Clear();
    if (engine::SceneObject* boot = engine::Engine::Current().GetScene().Find("/GameManager")) {
        boot->SetActive(false);  // a second Restart in this frame must not find it again
        engine::Destroy(boot);
    }
    engine::SceneObject::Create("GameManager")->AddComponent<AppStart>();
}

void Util::ShowSwitchUI() {
    if (GameManager* gm = PlatGameManager()) gm->ShowSwitchUI();
}

void Util::UpdateRes(const std::string& gameName) {
    if (!CheckGameName("UpdateRes", gameName)) return;
    GameManager* gm = PlatGameManager();
    if (!gm) {
        engine::Log::Error("UpdateRes: the hall has no GameManager to update " + gameName + " on");
        return;
    }
    CancelUpdateRes();
    gm->GetSceneObject().AddComponent<UpdateResWorker>()->UpdateRes(gameName);
}

void Util::CancelUpdateRes() {
    GameManager* gm = PlatGameManager();
    if (!gm) return;
    for (auto* worker : gm->GetSceneObject().GetComponents<UpdateResWorker>())
        if (!worker->IsDestroyPending()) worker->Cancel();
}

void Util::SetFacade(engine::SceneObject* go, int appType) {
    if (!go || appType < 0 || appType >= static_cast<int>(FaceType::eCnt)) return;
    auto* wrapper = go->GetComponent<AppFacadeWrapper>();
    if (!wrapper) wrapper = go->AddComponent<AppFacadeWrapper>();
    wrapper->appFacade = AppFacade::GetApp(static_cast<FaceType>(appType));
}

}  // namespace kestrel
