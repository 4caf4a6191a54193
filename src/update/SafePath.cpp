/*
 * Checks a relative path purely as text, without touching the disk, so the file need not exist.
 * IsConfinedFile builds on IsConfinedRelative and adds a test of the last level.
 */
#include "update/SafePath.h"

#include <cctype>

namespace kestrel {

bool SafePath::IsConfinedRelative(std::string_view rel, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (rel.find('\0') != std::string_view::npos) return fail("contains a NUL");
    if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return fail("is absolute");
    if (rel.size() >= 2 && rel[1] == ':' && std::isalpha(static_cast<unsigned char>(rel[0])))
        return fail("has a drive letter");
    size_t levels = 0;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view part = rel.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would end up inside the folder.
        if (part == "..") return fail("leaves its folder (\"..\")");
        // Empty and "." parts name nothing: "a//./b" counts two levels, "./" none.
        if (!part.empty() && part != ".") ++levels;
        start = end + 1;
    }
    if (levels == 0) return fail("names the folder itself");
    return true;
}

bool SafePath::IsConfinedFile(std::string_view rel, std::string* why) {
    if (!IsConfinedRelative(rel, why)) return false;
    size_t last = rel.find_last_of("/\\");
    std::string_view name = last == std::string_view::npos ? rel : rel.substr(last + 1);
    // "a/" and "a/." pass the first check with one level, but their last part is no name.
    if (name.empty() || name == ".") {
        if (why) *why = "names a folder";
        return false;
    }
    return true;
}

}  // namespace kestrel
