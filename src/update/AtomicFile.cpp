/*
 * Replaces files by writing a part file beside the real name's use and renaming it over the
 * target, so the target is not left half written. Write does the whole sequence for one file:
 * WritePart, then Commit, which checks, flushes and renames. For a batch the steps are available
 * separately as WritePart, FlushParts, Check, Install and FlushFolder. Most failures discard the
 * part; a failed FlushParts or folder flush does not.
 */
#include "update/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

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
    // A signal can interrupt the flush, which is then simply repeated.
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // Saved because close may overwrite errno before it is examined.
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
    if (!WritePart(path, bytes, error)) return false;
    return Commit(path, error, expect, nullptr, bFlushFolder);
}

bool AtomicFile::WritePart(const std::string& path, std::string_view bytes, std::string* error) {
    const std::string part = PartPath(path);
    // O_TRUNC empties a part left over from an earlier attempt, so old bytes cannot trail the new
    // ones.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot open " + part + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    int savedErrno = 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            ok = false;
            savedErrno = errno;
        } else {
            // write may take fewer bytes than asked; the loop goes on from where it stopped.
            done += static_cast<size_t>(w);
        }
    }
    // The write-back starts now, so the flush that follows (at once, or in a batch) waits less.
    if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Some write errors are reported as late as close, so its failure counts too, unless an
    // earlier error is already recorded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        if (error) *error = "cannot write " + part + ": " + std::strerror(savedErrno);
        Discard(path);
        return false;
    }
    return true;
}

// Returns one message per path, in the same order, empty where the flush succeeded.
std::vector<std::string> AtomicFile::FlushParts(const std::vector<std::string>& paths, unsigned threads) {
    std::vector<std::string> errors(paths.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter gives each index to one thread, so the threads write to different
        // error slots and need no lock.
        for (size_t i; (i = next.fetch_add(1)) < paths.size();) SyncPath(PartPath(paths[i]), false, &errors[i]);
    };
    // With 8 threads and 3 paths, 3 are used. With no paths the result is 1, and the calling
    // thread finds nothing to do.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(paths.size())));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread does a share of the work itself.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return errors;
}

// Renames without checking or flushing, so a caller that needs either must do it beforehand, for
// instance with Check and FlushParts.
bool AtomicFile::Install(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::rename(PartPath(path), path, ec);
    if (ec) {
        if (error) *error = "cannot rename " + PartPath(path) + ": " + ec.message();
        Discard(path);
        return false;
    }
    return true;
}

bool AtomicFile::Check(const std::string& path, const ExpectedFile& expect, const std::string* partMd5, std::string* error) {
    // An expectation that is not set lets the part pass without comparison.
    if (std::string why; expect.IsSet() && !expect.Matches(PartPath(path), &why, partMd5)) {
        if (error) *error = path + " does not match its list entry: " + why;
        Discard(path);
        return false;
    }
    return true;
}

bool AtomicFile::Commit(const std::string& path, std::string* error, const ExpectedFile& expect, const std::string* partMd5,
                        bool bFlushFolder) {
    const std::string part = PartPath(path);
    if (!Check(path, expect, partMd5, error)) return false;
    // The bytes are flushed before the rename; otherwise a crash could leave the new name pointing
    // at data that had not reached the disk.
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
    // A bare file name has no parent path, so the current folder is flushed. A failure here
    // returns false although the new file is already in place.
    return FlushFolder(folder.empty() ? std::string(".") : folder.string(), error);
}

bool AtomicFile::FlushFolder(const std::string& folder, std::string* error) { return SyncPath(folder, true, error); }

void AtomicFile::Discard(const std::string& path) {
    // The removal error is dropped, so the caller's message about the first failure stands.
    std::error_code ec;
    fs::remove(PartPath(path), ec);
}

}  // namespace kestrel
