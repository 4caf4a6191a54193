#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/ExpectedFile.h"

namespace kestrel {

// One line of a file list "files.txt": path|md5|size[|...], fields split at "|".
struct FileListEntry {
    std::vector<std::string> fields;  // all fields of the line, untrimmed (a CR stays in the last)

    const std::string& Path() const { return fields[0]; }  // the key; used untrimmed in URLs
    const std::string& RawMd5() const { return fields[1]; }  // compared untrimmed between lists
    std::string Md5() const;                                 // trimmed, for the download decision
    // The size field as a signed 64-bit decimal with optional surrounding white space; false
    // when it does not parse or is negative (out is then 0).
    bool ParseSize(int64_t& out) const;
    // What the downloaded file must be: the trimmed digest and, when it parses, the size.
    ExpectedFile Expected() const;
    // The path of the entry below its data directory as the local file is named:
    // (dataPath + field 0) trimmed of surrounding white space.
    std::string LocalPath(const std::string& dataPath) const;
};

// A parsed file list: the entries in line order, keyed by field 0 (the first line wins).
// Entries that cannot be installed are skipped with an error log, so they are never downloaded,
// written or deleted: a path that would leave the data directory or that names a folder, and a
// digest that is not 32 hexadecimal digits (no download could ever be checked against it).
class FileList {
public:
    static FileList Parse(std::string_view content);

    const std::vector<FileListEntry>& Entries() const { return m_entries; }
    size_t Count() const { return m_entries.size(); }
    const FileListEntry* Find(const std::string& path) const;

private:
    std::vector<FileListEntry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};

}  // namespace kestrel
