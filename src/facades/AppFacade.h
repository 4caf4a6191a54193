#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "facades/FaceType.h"
#include "facades/Facade.h"

namespace kestrel {

// One application (the hall or a small game): its name, its slot, its manager registry and root
// object, and the path rules of its files. Facades are made only by GetApp, at most one per slot;
// a cleared facade is never reused (holders keep a shared pointer, so it stays valid for them).
class AppFacade : public Facade, public std::enable_shared_from_this<AppFacade> {
public:
    using Ptr = std::shared_ptr<AppFacade>;

    // The facade of a slot, created on first request: a game facade is named "tamzo", any other
    // takes the current AppConst::PlatGameName.
    static Ptr GetApp(FaceType appType);
    // The facade of a slot if there is one, without creating it.
    static Ptr PeekApp(FaceType appType);
    // Clears the slot's facade (if any); the next GetApp creates a fresh one.
    static void Clear(FaceType appType);
    using Facade::Clear;

    void InitFramework() override { Facade::InitFramework(); }

    // Starts the facade: an optional new name, the facade link on the root object, then the six
    // managers (StartUpCommand).
    void StartUp(const std::string& gameName);

    const std::string& GameName() const { return m_GameName; }
    FaceType InstType() const { return m_InstType; }
    void SetInstType(FaceType t) { m_InstType = t; }

    // "_plat.abpack" for the platform, ".abpack" for a game.
    const std::string& PackExtName() const;
    // "Platform" for the platform, "SmallGame" for a game.
    const std::string& WorkDir() const;
    // The installed-files folder: data root + lower-case name + "/", fixed at its first read.
    const std::string& DataPath();
    // The update-server folder: WebUrl + trimmed name + "/", computed at its first read.
    const std::string& UrlPath();
    // Recomputes UrlPath from the current WebUrl (after a route was chosen).
    void UpdateUrlPath();
    // "file:///" + DataPath: the prefix for reading installed files through the URL loader.
    std::string GetRelativePath();
    // The facade's folder inside the read-only package.
    std::string AppContentPath() const;
    // Renames the platform when the remote configuration asks for it (ignored in release).
    void AdjustPlatName(const std::string& name);

    // Mobile: persistent data directory + "/"; editor on macOS: the application data directory's
    // parent (with its "/"); other hosts: application data directory + "/StreamingAssets/".
    static std::string GetDataRootPath();
    static std::string GetDataPathByGameName(const std::string& gameName);
    static std::string GetUrlByGameName(const std::string& gameName);
    // True when a name from a script can name a game: it becomes one folder below the data root
    // and one level of the update URL, so it must not be empty, "." or "..", nor hold a path
    // separator, a drive colon, a URL's "?", "#" or "%", or a control character (NUL included).
    // On false, why says which rule.
    static bool IsGameName(const std::string& gameName, std::string* why = nullptr);
    // The read-only package root: iOS data + "/Raw/", Android "jar:file://" + data + "!/assets/",
    // other hosts data + "/StreamingAssets/".
    static std::string GetPackageRootPath();

    // Empties every slot (each facade cleared); a fresh process (tests).
    static void ClearAll();

private:
    AppFacade() = default;

    std::string m_GameName;
    FaceType m_InstType = FaceType::ePlat;
    std::optional<std::string> m_DataPath;
    std::optional<std::string> m_UrlPath;

    static inline std::array<Ptr, static_cast<size_t>(FaceType::eCnt)> instances;
};

}  // namespace kestrel
