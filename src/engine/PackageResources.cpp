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

bool SafeInnerPath(const std::string& p) {
    if (p.empty() || p.front() == '/' || p.find('\0') != std::string::npos) return false;
    for (auto& part : fs::path(p))
        if (part == "..") return false;
    return true;
}

std::optional<std::string> ReadZipEntry(zip_t* z, const std::string& inner) {
    zip_stat_t st;
    if (zip_stat(z, inner.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    zip_file_t* f = zip_fopen(z, inner.c_str(), 0);
    if (!f) return std::nullopt;
    std::string out(st.size, '\0');
    zip_int64_t got = st.size ? zip_fread(f, out.data(), st.size) : 0;
    zip_fclose(f);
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

}  // namespace

PackageResources::PackageResources(std::string packagePath) : m_path(std::move(packagePath)) {
    std::error_code ec;
    if (!m_path.empty() && fs::is_regular_file(m_path, ec)) {
        int err = 0;
        m_zip = zip_open(m_path.c_str(), ZIP_RDONLY, &err);
        if (!m_zip) {
            m_bBrokenArchive = true;
            zip_error_t error;
            zip_error_init_with_code(&error, err);
            Log::Error("package: " + m_path + " is not a readable zip archive (" + zip_error_strerror(&error) +
                       "); no package files can be read");
            zip_error_fini(&error);
        }
    }
}

PackageResources::~PackageResources() {
    if (m_zip) zip_close(m_zip);
}

std::optional<std::string> PackageResources::ResolveResource(const std::string& name) {
    std::call_once(m_indexOnce, [this] {
        for (const std::string& inner : ListFiles("Resources")) {
            std::string rel = inner.substr(std::string("Resources/").size());
            fs::path p(rel);
            std::string key = (p.parent_path() / p.stem()).generic_string();
            m_resourceIndex.emplace(key, inner);  // the first extension in name order wins
        }
    });
    auto it = m_resourceIndex.find(name);
    if (it == m_resourceIndex.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> PackageResources::LoadResource(const std::string& name) {
    if (!SafeInnerPath(name)) return std::nullopt;
    auto inner = ResolveResource(name);
    if (!inner) return std::nullopt;
    return ReadFile(*inner);
}

bool PackageResources::HasResource(const std::string& name) {
    return SafeInnerPath(name) && ResolveResource(name).has_value();
}

std::optional<std::string> PackageResources::ReadFile(const std::string& innerPath) {
    if (!SafeInnerPath(innerPath)) return std::nullopt;
    if (m_zip) {
        std::lock_guard lock(m_mutex);
        return ReadZipEntry(m_zip, innerPath);
    }
    if (m_path.empty() || m_bBrokenArchive) return std::nullopt;
    return ReadDiskFile(fs::path(m_path) / innerPath);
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
    std::string prefix = innerFolder.empty() ? "" : innerFolder + "/";
    if (m_zip) {
        std::lock_guard lock(m_mutex);
        zip_int64_t n = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* nm = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), 0);
            if (!nm) continue;
            std::string s(nm);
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
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> PackageResources::ReadDiskFile(const std::string& path) { return engine::ReadDiskFile(path); }

std::optional<std::string> PackageResources::ReadArchiveEntry(const std::string& archivePath, const std::string& innerPath) {
    if (!SafeInnerPath(innerPath)) return std::nullopt;
    // The installed package is open already: opening the archive again would read its whole
    // central directory once per entry.
    if (Engine::HasCurrent()) {
        PackageResources& package = Engine::Current().GetPackage();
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
