#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// Confinement of paths that come from outside (a server's file list): a relative path may only
// name something inside the folder it is joined to.
class SafePath {
public:
    // True when rel, joined to a folder, stays inside it and names something below it: not
    // absolute ("/x", "\x"), no drive letter ("C:"), no NUL, no ".." level (with "/" or "\" as
    // separator), and not the folder itself ("", ".", "./"). On false, why says which rule.
    static bool IsConfinedRelative(std::string_view rel, std::string* why = nullptr);
    // IsConfinedRelative, and the last level is a name: "a/b" names a file, "a/", "a/." and
    // "a\" name a folder.
    static bool IsConfinedFile(std::string_view rel, std::string* why = nullptr);
};

}  // namespace kestrel
