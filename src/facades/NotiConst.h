#pragma once

namespace kestrel {

// Names of the background thread's notifications and job kinds.
struct NotiConst {
    static constexpr const char* UPDATE_DOWNLOAD = "UpdateDownload";
    static constexpr const char* UPDATE_PROGRESS = "UpdateProgress";
    static constexpr const char* UPDATE_EXTRACT = "UpdateExtract";
};

}  // namespace kestrel
