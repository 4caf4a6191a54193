#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kestrel {

// What the fast update remembers about the files it wrote or hashed, so that a file nothing has
// touched since is not hashed again: per path, the file's size, modification and status-change
// times (ns), inode and device, with its MD5. A file whose status matches its record in all six
// is taken as the recorded digest; any difference means a hash.
//
// The status-change time is what catches a file changed behind the cache's back with its size
// and modification time put back (touch -d): writing or touching a file sets its status-change
// time to the current time, and nothing but the system clock can set it back. A file replaced
// by another one has another inode.
//
// Stored as one text file beside the application's folder ("<folder>.digests"), written whole
// and atomically (AtomicFile) and closed by a line with the count and the MD5 of the lines
// before it: a missing, torn or damaged cache loads as empty, and every file is hashed.
class DigestCache {
public:
    struct Status {
        int64_t size = -1;
        int64_t mtimeNs = 0, ctimeNs = 0;
        uint64_t inode = 0, device = 0;
        bool operator==(const Status&) const = default;
        static Status Of(const struct stat& st);
    };

    // The cache file of an application folder (dataPath ends with "/").
    static std::string PathFor(const std::string& dataPath);

    // Loads path; false (and an empty cache) when it is missing or damaged.
    bool Load(const std::string& path);
    // Writes the cache to path atomically when it changed since Load or the last Save.
    bool Save(const std::string& path, std::string* error = nullptr);

    // The recorded digest of rel when its record matches status; nullptr otherwise.
    const std::string* Match(const std::string& rel, const Status& status) const;
    void Record(const std::string& rel, const Status& status, std::string md5);
    void Forget(const std::string& rel);
    size_t Size() const { return m_records.size(); }
    bool Changed() const { return m_bChanged; }

private:
    struct Record_ {
        Status status;
        std::string md5;
    };
    std::unordered_map<std::string, Record_> m_records;
    bool m_bChanged = false;
};

}  // namespace kestrel
