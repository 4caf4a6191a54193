#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resources/ResInfo.h"

namespace engine {
class AssetType;
}

namespace kestrel {

// The two resource index formats: the bundle index "AbAssetsId.txt" (id|bundle|asset|type per
// line) and the local index "AssetsId.txt" (id|path). Reading adds entries to an index in line
// order and stops at the first bad line with its error logged; entries of earlier lines stay.
class ResIndexFile {
public:
    using Index = std::unordered_map<int, ResInfo>;

    // True when every line was read.
    static bool ReadBundleIndex(std::string_view content, Index& index);
    // prefix: "Assets/" + PlatWorkName + "/".
    static bool ReadLocalIndex(std::string_view content, std::string_view prefix, Index& index);

    // Lines as a line reader gives them: a leading byte order mark skipped, LF, CR LF and CR
    // ending a line, no extra empty line after a final line break.
    static std::vector<std::string_view> SplitLines(std::string_view content);
    static std::vector<std::string_view> SplitFields(std::string_view line);
    // Bundle key of a bundle name (the loader's resolution before any table lookup): lower-cased,
    // with the facade's extension appended unless it already ends with it.
    static std::string BundleKey(std::string_view abName, std::string_view ext);
    // An asset type name as index files write it: a core type by its full name as written,
    // else qualified with the engine's namespace prefix; "AudioClip" and "VideoClip" name the
    // media types. Null when it names no type.
    static const engine::AssetType* ResolveTypeName(std::string_view typeName);

    // A decimal 32-bit signed integer with optional surrounding blanks and sign.
    static bool ParseId(std::string_view text, int& out);
};

}  // namespace kestrel
