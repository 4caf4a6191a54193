// libFuzzer target: both resource index formats.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/Log.h"
#include "resources/ResIndexFile.h"

// Stderr logging is switched off once, before the first input, so that messages logged for
// malformed inputs do not flood the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetStderr(false);
    return 0;
}

// Each parser fills an index of its own; the contents are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrel::ResIndexFile::Index index;
    kestrel::ResIndexFile::ReadBundleIndex(text, index);
    kestrel::ResIndexFile::Index local;
    kestrel::ResIndexFile::ReadLocalIndex(text, "Assets/Platform/", local);
    return 0;
}
