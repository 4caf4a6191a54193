#pragma once
#include <string>
#include <vector>

namespace kestrel {

// A job for the download service. "UpdateDownload": evParams = [url, full local file path];
// "UpdateExtract" reads no parameters.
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
