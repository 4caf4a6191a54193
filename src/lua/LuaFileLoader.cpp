/*
 * Turns a script name into a path and then into bytes, straight from folders. ReadFile passes the
 * shared patterns to ReadFound, which asks FindFile for a path and reads that file whole; a miss
 * at either step gives an empty optional. The pattern list and the current-loader pointer belong
 * to the process, not to a loader object.
 */
#include "lua/LuaFileLoader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrel {

namespace {
LuaFileLoader* g_instance = nullptr;
// Built on first use, so a static initialiser in another source file can already add a path.
std::vector<std::string>& Paths() {
    static std::vector<std::string> paths;
    return paths;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// The error_code overload makes a path that cannot be examined read as false instead of throwing.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

LuaFileLoader::~LuaFileLoader() {
    // Destroying an older loader must leave a newer one installed.
    if (g_instance == this) g_instance = nullptr;
}

LuaFileLoader* LuaFileLoader::Instance() { return g_instance; }
void LuaFileLoader::SetInstance(LuaFileLoader* loader) { g_instance = loader; }

void LuaFileLoader::AddSearchPath(const std::string& pattern) {
    auto& paths = Paths();
    // A repeated pattern keeps its first position, and so its priority.
    for (auto& p : paths)
        if (p == pattern) return;
    paths.push_back(pattern);
}
void LuaFileLoader::ClearSearchPaths() { Paths().clear(); }
const std::vector<std::string>& LuaFileLoader::SearchPaths() { return Paths(); }

std::string LuaFileLoader::FindFile(const std::string& fileName) { return FindFile(fileName, Paths()); }

std::string LuaFileLoader::FindFile(const std::string& fileName, const std::vector<std::string>& patterns) {
    if (fileName.empty()) return {};
    if (std::filesystem::path(fileName).is_absolute()) {
        std::string full = EndsWith(fileName, ".lua") ? fileName : fileName + ".lua";
        return IsRegularFile(full) ? full : std::string();
    }
    // "Logic/Login.lua" becomes "Logic/Login", which "/data/?.lua" turns into
    // "/data/Logic/Login.lua".
    std::string stem = EndsWith(fileName, ".lua") ? fileName.substr(0, fileName.size() - 4) : fileName;
    for (const auto& pattern : patterns) {
        std::string candidate;
        candidate.reserve(pattern.size() + stem.size());
        for (char c : pattern) {
            if (c == '?') candidate += stem;
            else candidate += c;
        }
        if (IsRegularFile(candidate)) return candidate;
    }
    return {};
}

std::optional<std::string> LuaFileLoader::ReadFile(const std::string& fileName) { return ReadFound(fileName, Paths()); }

std::optional<std::string> LuaFileLoader::ReadFound(const std::string& fileName, const std::vector<std::string>& patterns) {
    std::string path = FindFile(fileName, patterns);
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

}  // namespace kestrel
