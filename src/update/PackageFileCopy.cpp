/*
 * Moves one file's bytes from a source into a destination path, holding the whole file in memory
 * in between. Copy runs CopyKeep, which awaits Read, makes the parent folder and hands the bytes
 * to the atomic write. Failure travels through the error string alone: each stage runs only while
 * it is still empty.
 */
#include "update/PackageFileCopy.h"

#include <filesystem>

#include "engine/PackageResources.h"
#include "engine/WebRequest.h"
#include "update/AtomicFile.h"

namespace kestrel {

namespace fs = std::filesystem;

engine::Routine PackageFileCopy::CopyKeep(std::string source, std::string dest, bool bViaRequest, std::string& bytes,
                                          std::string& error, bool bFlushFolder) {
    co_await Read(std::move(source), bViaRequest, bytes, error);
    if (!error.empty()) co_return;
    if (!CreateParent(dest, error)) co_return;
    AtomicFile::Write(dest, bytes, &error, {}, bFlushFolder);
}

engine::Routine PackageFileCopy::Read(std::string source, bool bViaRequest, std::string& bytes, std::string& error) {
    // CopyKeep judges the read by error being empty, so text left from an earlier call must go
    // first.
    error.clear();
    bytes.clear();
    if (bViaRequest) {
        auto request = engine::WebRequest::Get(source);
        request->Send();
        co_await engine::WaitFor(request);
        if (request->HasError()) {
            error = "cannot read " + source + ": " + request->GetError();
            request->Release();
            co_return;
        }
        // The data is taken out before the request is released; the failure path above releases it
        // as well.
        bytes = request->TakeData();
        request->Release();
    } else {
        auto read = engine::PackageResources::ReadDiskFile(source);
        if (!read) {
            error = "cannot read " + source;
            co_return;
        }
        bytes = std::move(*read);
    }
}

engine::Routine PackageFileCopy::Copy(std::string source, std::string dest, bool bViaRequest, std::string& error,
                                      bool bFlushFolder) {
    // Lives in this routine's frame, so the reference given to CopyKeep stays valid across the
    // suspension.
    std::string bytes;
    co_await CopyKeep(std::move(source), std::move(dest), bViaRequest, bytes, error, bFlushFolder);
}

std::vector<std::string> PackageFileCopy::Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Drops a single carriage return, also on a last line without a feed. "a\r\n\nb\n" gives
        // "a", "" and "b": empty lines in the middle are kept.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

bool PackageFileCopy::CreateParent(const std::string& dest, std::string& error) {
    fs::path parent = fs::path(dest).parent_path();
    // A bare file name such as "a.txt" has no parent folder to create.
    if (parent.empty()) return true;
    // With an error_code the call reports failure instead of throwing, and a folder that already
    // exists is no error.
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        error = "cannot create " + parent.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace kestrel
