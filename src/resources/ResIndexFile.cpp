/*
 * Turns the text of a resource index into ResInfo entries keyed by identifier. Both readers cut
 * the text with SplitLines and SplitFields, check the identifier with ParseId and insert through
 * Add, which refuses duplicates. The bundle reader rejects a line with the wrong number of fields,
 * while the local reader passes over it. The pieces are views into the caller's text, so that text
 * must outlive them.
 */
#include "resources/ResIndexFile.h"

#include <cstdint>

#include "boot/TextUtil.h"
#include "engine/AssetType.h"
#include "engine/Log.h"

namespace kestrel {

namespace {

// Returns false in every case, so a reader can log and stop in one statement.
bool BadId(std::string_view field, std::string_view line) {
    engine::Log::Error("resource index: the identifier \"" + std::string(field) +
                       "\" is not a decimal 32-bit integer   linedata=" + std::string(line));
    return false;
}

// Adds the entry unless the identifier is taken; a taken one stops the reading.
bool Add(ResIndexFile::Index& index, int id, ResInfo info, std::string_view line) {
    // The index may hold entries from before this read, and those identifiers count as taken too.
    if (index.count(id)) {
        engine::Log::Error("索引文件出现Id重复 Id=" + std::to_string(id) + "   linedata=" + std::string(line));
        return false;
    }
    index.emplace(id, std::move(info));
    return true;
}
}  // namespace

std::vector<std::string_view> ResIndexFile::SplitLines(std::string_view content) {
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\n' && content[i] != '\r') continue;
        lines.push_back(content.substr(start, i - start));
        // The LF of a CR LF pair is stepped over so that it does not end a second, empty line:
        // "a\r\n\nb" gives "a", "" and "b".
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < content.size()) lines.push_back(content.substr(start));
    return lines;
}

// Gives one field more than there are bars and keeps empty ones: "7||x" yields "7", "" and "x",
// and an empty line yields one empty field.
std::vector<std::string_view> ResIndexFile::SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        if (bar == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
}

bool ResIndexFile::ParseId(std::string_view text, int& out) {
    auto v = TryParseInt32(text);
    // On failure out keeps its old value.
    if (v) out = *v;
    return v.has_value();
}

std::string ResIndexFile::BundleKey(std::string_view abName, std::string_view ext) {
    std::string n = ToLowerAscii(abName);
    if (!EndsWith(n, ext)) n += ext;
    return n;
}

const engine::AssetType* ResIndexFile::ResolveTypeName(std::string_view typeName) {
    using engine::AssetTypes;
    if (typeName == "AudioClip") return &AssetTypes::AudioClip();
    if (typeName == "VideoClip") return &AssetTypes::VideoClip();
    // The name is tried as written first. The prefix is added only when the name does not contain
    // it yet, so a qualified name that is unknown ends in null.
    if (const auto* t = AssetTypes::FindCore(typeName)) return t;
    if (typeName.find(AssetTypes::kNamespacePrefix) == std::string_view::npos)
        return AssetTypes::FindCore(std::string(AssetTypes::kNamespacePrefix) + std::string(typeName));
    return nullptr;
}

bool ResIndexFile::ReadBundleIndex(std::string_view content, Index& index) {
    for (std::string_view line : SplitLines(content)) {
        auto f = SplitFields(line);
        // An empty line has one field and therefore fails the whole read here.
        if (f.size() != 4) {
            engine::Log::Error("索引文件出问题了 str=" + std::string(line));
            return false;
        }
        int id = 0;
        if (!ParseId(f[0], id)) return BadId(f[0], line);
        ResInfo info;
        info.ABN = std::string(f[1]) + ".abpack";
        info.Name = std::string(f[2]);
        info.Type = std::string(f[3]);
        if (!Add(index, id, std::move(info), line)) return false;
    }
    return true;
}

bool ResIndexFile::ReadLocalIndex(std::string_view content, std::string_view prefix, Index& index) {
    for (std::string_view line : SplitLines(content)) {
        // Blank lines and lines of at most two characters, such as "7|" with no path, are passed
        // over without an error.
        if (line.size() <= 2) continue;
        auto f = SplitFields(line);
        if (f.size() != 2) continue;
        int id = 0;
        if (!ParseId(f[0], id)) return BadId(f[0], line);
        // With the prefix "Assets/Work/", the field "UI\A.prefab" becomes
        // "Assets/Work/UI/A.prefab".
        std::string name = std::string(prefix) + std::string(f[1]);
        for (char& c : name)
            if (c == '\\') c = '/';
        ResInfo info;
        info.Name = Trim(name);
        if (!Add(index, id, std::move(info), line)) return false;
    }
    return true;
}

}  // namespace kestrel
