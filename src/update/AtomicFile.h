#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "update/ExpectedFile.h"

namespace kestrel {

// Writes that never leave a truncated or unverified file under the final name: the bytes go to a
// partial file beside the target ("<path>.part"), which is checked, flushed to disk and renamed
// over the target once it is complete. A process killed half-way leaves at most the partial
// file, which the next write replaces; a power loss after the rename finds the whole file.
//
// Commit is the one place where downloaded and extracted files enter the data folder: every
// writer that knows what a file must be (its list entry) passes an ExpectedFile, and a file that
// does not match is discarded there.
class AtomicFile {
public:
    static constexpr std::string_view PART_SUFFIX = ".part";

    static std::string PartPath(const std::string& path) { return path + std::string(PART_SUFFIX); }
    // Writes bytes to path through its partial file. On failure returns false with the cause in
    // error; the target is then untouched and the partial file removed.
    static bool Write(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                      const ExpectedFile& expect = {}, bool bFlushFolder = true);
    // Checks the finished partial file of path against expect (when set), flushes it to disk,
    // renames it over path and flushes the folder, so the new name survives a power loss. On
    // failure returns false with the cause in error and removes the partial file; the target is
    // then untouched (unless the folder flush failed after the rename). A writer that hashed the
    // bytes while writing them passes their MD5 as partMd5 (ExpectedFile::Matches).
    //
    // A writer that installs many files before it records them as complete (the first-run
    // extraction) passes bFlushFolder = false and calls FlushFolder once per folder at the end:
    // each file's bytes are still on disk before its rename, so a power loss can lose a new name
    // (the file is then copied again) but never leave a short file under it.
    static bool Commit(const std::string& path, std::string* error = nullptr, const ExpectedFile& expect = {},
                       const std::string* partMd5 = nullptr, bool bFlushFolder = true);
    // Commit's first step alone: checks the partial file of path against expect (when set);
    // a file that does not match is removed (false, with the cause in error).
    static bool Check(const std::string& path, const ExpectedFile& expect, const std::string* partMd5 = nullptr,
                      std::string* error = nullptr);
    // A batch of many files (the first-run extraction, the fast update's finished downloads) in
    // three steps, so that the disk's latency is paid once instead of once per file: WritePart
    // each file's bytes to its partial file (no flush), FlushParts them all at once on worker
    // threads, then Install each (the rename), and FlushFolder every folder before the batch is
    // recorded as done. A process
    // killed anywhere leaves partial files and whole files, never a short file under a final
    // name: a file is renamed only after its bytes are on disk.
    static bool WritePart(const std::string& path, std::string_view bytes, std::string* error = nullptr);
    // fsync of the partial files of paths, side by side on up to `threads` threads; the errors
    // (empty for a file that is on disk), one per path.
    static std::vector<std::string> FlushParts(const std::vector<std::string>& paths, unsigned threads);
    static bool Install(const std::string& path, std::string* error = nullptr);
    // Flushes a folder's entries (the names renamed into it) to disk.
    static bool FlushFolder(const std::string& folder, std::string* error = nullptr);
    // Removes the partial file of path, if any.
    static void Discard(const std::string& path);
};

}  // namespace kestrel
