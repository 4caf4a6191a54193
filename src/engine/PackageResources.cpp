/*
 * Reads package files either from a folder on disk or through one libzip handle that stays open
 * for the object's lifetime. The constructor settles which form applies, and a file that fails as
 * an archive is marked broken so that neither route reads it. Resource names pass through an index
 * built once from the file listing, then go to the same reader as plain inner paths. Uses of the
 * shared handle after construction take the mutex, which is not recursive, so ListFiles, HasFile
 * and ReadFile must not be called while it is held.
 */
#include "engine/PackageResources.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// Compares whole path components: "a/../b" is refused while "a..b" passes. An embedded NUL is
// refused because c_str() would end the name there, and the path opened would differ from the one
// checked.
bool SafeInnerPath(const std::string& p) {
    if (p.empty() || p.front() == '/' || p.find('\0') != std::string::npos) return false;
    for (auto& part : fs::path(p))
        if (part == "..") return false;
    return true;
}

// maxBytes: an entry announced larger is refused before it is inflated; the inflation itself
// never writes past the announced size.
std::optional<std::string> ReadZipEntry(zip_t* z, const std::string& inner, uint64_t maxBytes = UINT64_MAX) {
    zip_stat_t st;
    // The size must be known before going on, since both the limit and the buffer depend on it.
    if (zip_stat(z, inner.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    if (st.size > maxBytes) {
        Log::Error("package: " + inner + " inflates to " + std::to_string(st.size) + " bytes, more than the " +
                   std::to_string(maxBytes) + " it may have: not read");
        return std::nullopt;
    }
    zip_file_t* f = zip_fopen(z, inner.c_str(), 0);
    if (!f) return std::nullopt;
    std::string out(st.size, '\0');
    // An empty entry skips the read and yields an empty string, which is distinct from the nullopt
    // of a failure.
    zip_int64_t got = st.size ? zip_fread(f, out.data(), st.size) : 0;
    zip_fclose(f);
    // A short read fails as a whole; otherwise the caller would get the data padded with the zeros
    // the buffer was filled with.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
    return out;
}

std::optional<std::string> ReadDiskFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the file begins like a zip archive (a local file header): such a file that libzip
// cannot open is a damaged or truncated archive rather than something else.
bool StartsLikeAZip(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

// The first name held by two entries of the archive, or "".
std::string DuplicateEntryName(zip_t* z) {
    std::vector<std::string> names;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    names.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* nm = zip_get_name(z, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(nm);
    std::sort(names.begin(), names.end());
    // Equal names are neighbours after the sort, so one pass finds a repeat. The name returned is
    // the first in sorted order, not in archive order.
    auto dup = std::adjacent_find(names.begin(), names.end());
    return dup == names.end() ? "" : *dup;
}

}  // namespace

PackageResources::PackageResources(std::string packagePath) : m_path(std::move(packagePath)) {
    std::error_code ec;
    // A folder or a missing path ends here with no handle and no damage text; later reads then go
    // to the disk.
    if (m_path.empty() || !fs::is_regular_file(m_path, ec)) return;
    int err = 0;
    m_zip = zip_open(m_path.c_str(), ZIP_RDONLY, &err);
    if (!m_zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        // Copied into a string because the text belongs to the error object, which the next call
        // releases.
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        m_damage = StartsLikeAZip(m_path) ? "the archive is damaged or truncated (" + why + ")"
                                          : "it is not a zip archive (" + why + ")";
    } else if (std::string dup = DuplicateEntryName(m_zip); !dup.empty()) {
        // Two entries of one name: which one a reader takes differs between zip readers, so
        // what the package holds would be ambiguous. Such an archive is refused whole.
        zip_close(m_zip);
        // With the handle null, IsArchive answers false and the destructor does not close it a
        // second time.
        m_zip = nullptr;
        m_damage = "the archive holds two entries named \"" + dup + "\"";
    }
    if (!m_damage.empty()) {
        // Without this flag the null handle would make the read methods take the file's path for a
        // folder.
        m_bBrokenArchive = true;
        Log::Error("package: " + m_path + " cannot be read: " + m_damage + "; no package files can be read");
    }
}

PackageResources::~PackageResources() {
    if (m_zip) zip_close(m_zip);
}

std::optional<std::string> PackageResources::ResolveResource(const std::string& name) {
    // Building the index calls ListFiles, which locks m_mutex, so this method must be entered
    // without that lock. LoadResource therefore resolves the name first and lets ReadFile lock
    // afterwards.
    std::call_once(m_indexOnce, [this] {
        for (const std::string& inner : ListFiles("Resources")) {
            std::string rel = inner.substr(std::string("Resources/").size());
            fs::path p(rel);
            // Only the last extension goes: "Resources/ui/main.json" is indexed as "ui/main", and
            // "Resources/a.b.json" as "a.b".
            std::string key = (p.parent_path() / p.stem()).generic_string();
            m_resourceIndex.emplace(key, inner);  // the first extension in name order wins
        }
    });
    // The index does not change after call_once, so lookups need no lock.
    auto it = m_resourceIndex.find(name);
    if (it == m_resourceIndex.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> PackageResources::LoadResource(const std::string& name) {
    if (!SafeInnerPath(name)) return std::nullopt;
    auto inner = ResolveResource(name);
    if (!inner) return std::nullopt;
    return ReadFile(*inner, MAX_RESOURCE_BYTES);
}

bool PackageResources::HasResource(const std::string& name) {
    return SafeInnerPath(name) && ResolveResource(name).has_value();
}

std::optional<std::string> PackageResources::ReadFile(const std::string& innerPath, uint64_t maxBytes) {
    if (!SafeInnerPath(innerPath)) return std::nullopt;
    if (m_zip) {
        std::lock_guard lock(m_mutex);
        return ReadZipEntry(m_zip, innerPath, maxBytes);
    }
    if (m_path.empty() || m_bBrokenArchive) return std::nullopt;
    const fs::path path = fs::path(m_path) / innerPath;
    std::error_code ec;
    // A failed size query is no refusal: the read goes ahead, and a missing file shows up as a
    // failed open.
    if (const uintmax_t size = fs::file_size(path, ec); !ec && size > maxBytes) {
        Log::Error("package: " + innerPath + " has " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(maxBytes) + " it may have: not read");
        return std::nullopt;
    }
    return ReadDiskFile(path);
}

bool PackageResources::HasFile(const std::string& innerPath) {
    if (!SafeInnerPath(innerPath)) return false;
    if (m_zip) {
        std::lock_guard lock(m_mutex);
        return zip_name_locate(m_zip, innerPath.c_str(), 0) >= 0;
    }
    std::error_code ec;
    return !m_path.empty() && !m_bBrokenArchive && fs::is_regular_file(fs::path(m_path) / innerPath, ec);
}

std::vector<std::string> PackageResources::ListFiles(const std::string& innerFolder) {
    std::vector<std::string> out;
    // The slash keeps "Resources" from matching "ResourcesOld/x". An empty folder name gives an
    // empty prefix, which matches the whole archive.
    std::string prefix = innerFolder.empty() ? "" : innerFolder + "/";
    if (m_zip) {
        std::lock_guard lock(m_mutex);
        zip_int64_t n = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* nm = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), 0);
            if (!nm) continue;
            std::string s(nm);
            // Names ending in "/" are directory entries and are left out, as the folder branch
            // lists regular files only.
            if (s.rfind(prefix, 0) == 0 && !s.empty() && s.back() != '/') out.push_back(s);
        }
    } else if (!m_path.empty() && !m_bBrokenArchive) {
        std::error_code ec;
        fs::path root = fs::path(m_path) / innerFolder;
        if (fs::is_directory(root, ec)) {
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (it->is_regular_file(ec))
                    out.push_back((fs::path(innerFolder) / fs::relative(it->path(), root, ec)).generic_string());
            }
        }
    }
    // Gives both package forms the same order, which the resource index relies on to choose
    // between files that differ only in extension.
    std::sort(out.begin(), out.end());
    return out;
}

// The qualified name reaches the file-local helper; unqualified, the call would find this member
// and recurse without end.
std::optional<std::string> PackageResources::ReadDiskFile(const std::string& path) { return engine::ReadDiskFile(path); }

std::optional<std::string> PackageResources::ReadArchiveEntry(const std::string& archivePath, const std::string& innerPath) {
    if (!SafeInnerPath(innerPath)) return std::nullopt;
    // The installed package is open already: opening the archive again would read its whole
    // central directory once per entry.
    if (Engine::HasCurrent()) {
        PackageResources& package = Engine::Current().GetPackage();
        // The paths are compared as text, so another spelling of the package's path opens the
        // archive separately below. Going through ReadFile also takes the lock that the shared
        // handle needs.
        if (package.IsArchive() && package.GetPath() == archivePath) return package.ReadFile(innerPath);
    }
    std::error_code ec;
    if (fs::is_directory(archivePath, ec)) return ReadDiskFile(fs::path(archivePath) / innerPath);
    int err = 0;
    zip_t* z = zip_open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!z) return std::nullopt;
    auto out = ReadZipEntry(z, innerPath);
    zip_close(z);
    return out;
}

}  // namespace engine
