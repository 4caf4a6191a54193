#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "facades/NotiConst.h"

namespace kestrel {

// A notification of the download service: "UpdateProgress" carries the progress word (see
// ProgressWord.h), "UpdateDownload" the local path that has been written (none for the reply to
// "UpdateExtract"), "UpdateFailed" why a download of the fast update failed. An empty name
// stands for a missing one.
struct NotiData {
    using Param = std::variant<std::monostate, int64_t, std::string>;

    NotiData() = default;
    NotiData(std::string name, Param param) : evName(std::move(name)), evParam(std::move(param)) {}

    bool HasWord() const { return std::holds_alternative<int64_t>(evParam); }
    int64_t Word() const { return HasWord() ? std::get<int64_t>(evParam) : 0; }
    bool HasText() const { return std::holds_alternative<std::string>(evParam); }
    // The parameter's text form ("" when there is none).
    std::string Text() const;

    std::string evName;
    Param evParam;
    // The job's local path, on the notifications of a download (progress, completion, failure).
    std::string evFile;
};

inline std::string NotiData::Text() const {
    if (auto* s = std::get_if<std::string>(&evParam)) return *s;
    if (auto* w = std::get_if<int64_t>(&evParam)) return std::to_string(*w);
    return {};
}

}  // namespace kestrel
