#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// The script file loader every Lua VM reads through: `require`, `dofile` and the host's own
// DoFile all end in ReadFile. One loader instance is current for the process (the newest one
// installed); the search-path list is shared by all loaders. Folder mode is implemented here;
// a subclass (the facade's LuaLoader) adds bundle mode by overriding ReadFile.
//
// Plain C++: core classes may derive from it without seeing Lua.
class LuaFileLoader {
public:
    LuaFileLoader() = default;
    virtual ~LuaFileLoader();
    LuaFileLoader(const LuaFileLoader&) = delete;
    LuaFileLoader& operator=(const LuaFileLoader&) = delete;

    // The loader every VM reads through, or nullptr. A loader that is destroyed while current
    // uninstalls itself.
    static LuaFileLoader* Instance();
    static void SetInstance(LuaFileLoader* loader);

    bool IsBundleMode() const { return m_bBundleMode; }
    void SetBundleMode(bool bBundleMode) { m_bBundleMode = bBundleMode; }

    // Search patterns such as "/data/hall/lua/?.lua", tried in order; shared by every loader.
    static void AddSearchPath(const std::string& pattern);
    static void ClearSearchPaths();
    static const std::vector<std::string>& SearchPaths();

    // The bytes of a script file named relative to the search paths ("BaseLogic/Main.lua",
    // "Logic/Hall/Login"), or nothing when there is no such file. Folder mode by default.
    virtual std::optional<std::string> ReadFile(const std::string& fileName);

    // Folder mode: a rooted name is used as it stands (".lua" appended when missing); otherwise
    // the name without a trailing ".lua" replaces the "?" of each pattern and the first file
    // that exists wins. Empty when none exists.
    static std::string FindFile(const std::string& fileName);
    // The same over the given patterns instead of the shared list.
    static std::string FindFile(const std::string& fileName, const std::vector<std::string>& patterns);
    // Reads the file FindFile(fileName, patterns) names; nothing when there is none.
    static std::optional<std::string> ReadFound(const std::string& fileName, const std::vector<std::string>& patterns);

protected:
    bool m_bBundleMode = false;
};

}  // namespace kestrel
