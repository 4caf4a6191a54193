#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Routine.h"

namespace kestrel {

// Copying one file out of the installed package (or any source folder or URL) into the data
// folder, for the first-run extraction and the package worker. On Android the package is a zip
// archive read through the engine's web request ("jar:file://PACKAGE!/assets/..."); elsewhere
// the source is a file on disk. The destination is written through a partial file and renamed
// into place, so a process killed half-way never leaves a short file under the final name; a
// source that cannot be read writes nothing.
class PackageFileCopy {
public:
    // Reads source (through a web request when bViaRequest) and writes its bytes to dest. Awaited
    // by the caller; on Android the read takes the request's frame. error is empty on success.
    // bFlushFolder false leaves the flush of dest's folder to the caller (AtomicFile::FlushFolder).
    static engine::Routine Copy(std::string source, std::string dest, bool bViaRequest, std::string& error,
                                bool bFlushFolder = true);
    // The same, keeping the bytes read in `bytes` (for the package lists).
    static engine::Routine CopyKeep(std::string source, std::string dest, bool bViaRequest, std::string& bytes,
                                    std::string& error, bool bFlushFolder = true);

    // Only the read: source's bytes into bytes (through a web request when bViaRequest).
    static engine::Routine Read(std::string source, bool bViaRequest, std::string& bytes, std::string& error);

    // The lines of a list file as a text reader gives them: split at line feeds, a carriage
    // return before the feed dropped, no empty last line after a final line feed.
    static std::vector<std::string> Lines(std::string_view text);
    // Creates the folder dest is in; false with the cause when it cannot.
    static bool CreateParent(const std::string& dest, std::string& error);
};

}  // namespace kestrel
