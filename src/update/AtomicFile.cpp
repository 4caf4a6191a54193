#include "update/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kestrel {

namespace fs = std::filesystem;

bool AtomicFile::Write(const std::string& path, std::string_view bytes, std::string* error) {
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
    return Commit(path, error);
}

bool AtomicFile::Commit(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::rename(PartPath(path), path, ec);
    if (ec) {
        if (error) *error = "cannot rename " + PartPath(path) + ": " + ec.message();
        Discard(path);
        return false;
    }
    return true;
}

void AtomicFile::Discard(const std::string& path) {
    std::error_code ec;
    fs::remove(PartPath(path), ec);
}

}  // namespace kestrel
