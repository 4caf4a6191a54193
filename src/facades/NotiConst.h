#pragma once

namespace kestrel {

// Names of the background thread's notifications and job kinds.
struct NotiConst {
    static constexpr const char* UPDATE_DOWNLOAD = "UpdateDownload";
    static constexpr const char* UPDATE_PROGRESS = "UpdateProgress";
    static constexpr const char* UPDATE_EXTRACT = "UpdateExtract";
    // A download of the fast update failed (its text: why); the seed's one-at-a-time downloads
    // only log their failures and leave them to the watch for stalls.
    static constexpr const char* UPDATE_FAILED = "UpdateFailed";
};

}  // namespace kestrel
