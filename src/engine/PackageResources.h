#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct zip zip_t;

namespace engine {

// The installed package, read-only: a folder, or a zip archive with the same layout (the
// Android form). Built-in resources live under "Resources/" and are found by name without
// extension ("config" finds "Resources/config.json" or "Resources/config.txt"; a name may hold
// "/"); packaged files live under "assets/".
class PackageResources {
public:
    explicit PackageResources(std::string packagePath);
    ~PackageResources();
    PackageResources(const PackageResources&) = delete;
    PackageResources& operator=(const PackageResources&) = delete;

    const std::string& GetPath() const { return m_path; }
    bool IsArchive() const { return m_zip != nullptr; }
    // Why the package, a file, cannot be read as a zip archive (damaged, truncated, not a zip,
    // two entries of one name); empty when it can be, and for a folder. Nothing of such a
    // package is read.
    const std::string& ArchiveDamage() const { return m_damage; }

    // The largest built-in resource read: a configuration, a layout, a certificate list. Its
    // size is checked before a byte is read or inflated, so a zip entry that inflates to a
    // gigabyte costs nothing.
    static constexpr uint64_t MAX_RESOURCE_BYTES = 4u << 20;

    // A built-in resource's bytes, or nothing when no resource has that name or it is larger
    // than MAX_RESOURCE_BYTES (logged).
    std::optional<std::string> LoadResource(const std::string& name);
    bool HasResource(const std::string& name);

    // A file of the package by its path inside it ("assets/files.txt"); nothing (logged) when
    // it is larger than maxBytes, checked before it is read or inflated.
    std::optional<std::string> ReadFile(const std::string& innerPath, uint64_t maxBytes = UINT64_MAX);
    bool HasFile(const std::string& innerPath);
    // Every file below a folder of the package, as inner paths.
    std::vector<std::string> ListFiles(const std::string& innerFolder);

    // Reads an entry of any zip archive on disk; used for "jar:file://ARCHIVE!/inner" URLs.
    static std::optional<std::string> ReadArchiveEntry(const std::string& archivePath, const std::string& innerPath);
    // The whole content of a file on disk, or nothing when it cannot be read.
    static std::optional<std::string> ReadDiskFile(const std::string& path);

private:
    std::optional<std::string> ResolveResource(const std::string& name);

    std::string m_path;
    zip_t* m_zip = nullptr;
    std::mutex m_mutex;  // libzip archives are not safe for concurrent reads
    std::map<std::string, std::string> m_resourceIndex;  // name without extension -> inner path
    std::once_flag m_indexOnce;  // the index is built on first use, from any thread
    bool m_bBrokenArchive = false;
    std::string m_damage;
};

}  // namespace engine
