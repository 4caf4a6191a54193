#include "update/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kestrel {

namespace fs = std::filesystem;

namespace {

// fsync of a file or folder by name. A file system that cannot flush folders (EINVAL) has
// nothing to flush.
bool SyncPath(const std::string& path, bool bFolder, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (bFolder ? O_DIRECTORY : 0));
    if (fd < 0) {
        if (error) *error = "cannot open " + path + " to flush it: " + std::strerror(errno);
        return false;
    }
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int savedErrno = errno;
    ::close(fd);
    if (rc != 0 && !(bFolder && savedErrno == EINVAL)) {
        if (error) *error = "cannot flush " + path + ": " + std::strerror(savedErrno);
        return false;
    }
    return true;
}

}  // namespace

bool AtomicFile::Write(const std::string& path, std::string_view bytes, std::string* error, const ExpectedFile& expect,
                       bool bFlushFolder) {
    const std::string part = PartPath(path);
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot open " + part + ": " + std::strerror(errno);
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int savedErrno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        if (error) *error = "cannot write " + part + ": " + std::strerror(savedErrno);
        Discard(path);
        return false;
    }
    return Commit(path, error, expect, nullptr, bFlushFolder);
}

bool AtomicFile::Commit(const std::string& path, std::string* error, const ExpectedFile& expect, const std::string* partMd5,
                        bool bFlushFolder) {
    const std::string part = PartPath(path);
    if (std::string why; expect.IsSet() && !expect.Matches(part, &why, partMd5)) {
        if (error) *error = path + " does not match its list entry: " + why;
        Discard(path);
        return false;
    }
    if (!SyncPath(part, false, error)) {
        Discard(path);
        return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        if (error) *error = "cannot rename " + part + ": " + ec.message();
        Discard(path);
        return false;
    }
    if (!bFlushFolder) return true;
    fs::path folder = fs::path(path).parent_path();
    return FlushFolder(folder.empty() ? std::string(".") : folder.string(), error);
}

bool AtomicFile::FlushFolder(const std::string& folder, std::string* error) { return SyncPath(folder, true, error); }

void AtomicFile::Discard(const std::string& path) {
    std::error_code ec;
    fs::remove(PartPath(path), ec);
}

}  // namespace kestrel
