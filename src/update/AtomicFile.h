#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// Writes that never leave a truncated file under the final name: the bytes go to a partial file
// beside the target ("<path>.part"), which is renamed over the target once it is complete. A
// process killed half-way leaves at most the partial file, which the next write replaces.
class AtomicFile {
public:
    static constexpr std::string_view PART_SUFFIX = ".part";

    static std::string PartPath(const std::string& path) { return path + std::string(PART_SUFFIX); }
    // Writes bytes to path through its partial file. On failure returns false with the cause in
    // error; the target is then untouched and the partial file removed.
    static bool Write(const std::string& path, std::string_view bytes, std::string* error = nullptr);
    // Renames the finished partial file of path over path.
    static bool Commit(const std::string& path, std::string* error = nullptr);
    // Removes the partial file of path, if any.
    static void Discard(const std::string& path);
};

}  // namespace kestrel
