/*
 * Turns the text of a file list into entries that can be installed. Parse cuts it into lines and
 * fields, drops lines that are incomplete, repeated, unconfined or without a usable digest, and
 * keeps the rest in line order with an index by untrimmed path. The entry methods trim and
 * interpret the raw fields only when asked, so the stored fields keep the list's exact text.
 */
#include "update/FileList.h"

#include <charconv>

#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "update/SafePath.h"

namespace kestrel {

namespace {

// A field as the log shows it: NUL bytes written as "\0".
std::string Shown(const std::string& field) {
    std::string shown;
    for (char c : field) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

}  // namespace

std::string FileListEntry::Md5() const { return Trim(fields[1]); }

// Text left over after the number makes it fail: " +42 " gives 42, while "12k", an empty field and
// a value beyond 64 bits give false.
bool FileListEntry::ParseSize(int64_t& out) const {
    out = 0;
    std::string t = Trim(fields[2]);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;  // a leading sign is allowed, as for any integer
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || t.empty() || v < 0) return false;
    out = v;
    return true;
}

ExpectedFile FileListEntry::Expected() const {
    ExpectedFile e;
    e.md5 = Md5();
    int64_t size = 0;
    if (ParseSize(size)) e.size = size;
    return e;
}

std::string FileListEntry::LocalPath(const std::string& dataPath) const { return Trim(dataPath + fields[0]); }

FileList FileList::Parse(std::string_view content) {
    FileList list;
    size_t start = 0;
    // The <= gives the text after a final newline one more turn as an empty line, which the field
    // count below drops.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        start = end + 1;

        FileListEntry entry;
        size_t fs = 0;
        for (;;) {
            size_t bar = line.find('|', fs);
            if (bar == std::string_view::npos) {
                entry.fields.emplace_back(line.substr(fs));
                break;
            }
            entry.fields.emplace_back(line.substr(fs, bar - fs));
            fs = bar + 1;
        }
        if (entry.fields.size() <= 2 || entry.fields[0].empty()) continue;
        // Only accepted entries are indexed, so a rejected line does not block a later good one
        // for the same path.
        if (list.m_index.count(entry.fields[0])) continue;  // the first line wins
        std::string why;
        // The local name is the path with trailing white space trimmed; check what will be used.
        if (!SafePath::IsConfinedFile(Trim(entry.fields[0]), &why) || !SafePath::IsConfinedFile(entry.fields[0], &why)) {
            engine::Log::Error("file list: skipped entry whose path " + why + ": " + Shown(entry.fields[0]));
            continue;
        }
        if (!ExpectedFile::IsMd5Text(entry.Md5())) {
            engine::Log::Error("file list: skipped entry whose MD5 is not 32 hexadecimal digits: " + Shown(entry.fields[0]) +
                               "|" + Shown(entry.fields[1]));
            continue;
        }
        // Indexed before the move empties entry, and by position, because a growing vector
        // relocates its elements.
        list.m_index.emplace(entry.fields[0], list.m_entries.size());
        list.m_entries.push_back(std::move(entry));
    }
    return list;
}

const FileListEntry* FileList::Find(const std::string& path) const {
    auto it = m_index.find(path);
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

}  // namespace kestrel
