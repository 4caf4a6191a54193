#pragma once
#include <string>
#include <vector>

namespace kestrel {

// A job for the download service. "UpdateDownload": evParams = [url, full local file path] and,
// from a file list, [2] the entry's MD5 and [3] its size in bytes: the file is then installed only
// when it matches them (either may be "" to leave it unchecked). "UpdateExtract" reads no
// parameters.
struct ThreadEvent {
    ThreadEvent() = default;
    ThreadEvent(std::string key, std::vector<std::string> params) : Key(std::move(key)), evParams(std::move(params)) {}

    // The parameter's text, "" when absent.
    const std::string& Param(size_t i) const {
        static const std::string kEmpty;
        return i < evParams.size() ? evParams[i] : kEmpty;
    }

    std::string Key;
    std::vector<std::string> evParams;
};

}  // namespace kestrel
