#pragma once
#include <string>

#include "engine/SharedBytes.h"

namespace engine::media {

// Where a clip's bytes come from: a file on disk, or bytes held in memory (a bundle's raw
// asset, a package resource). Copies are cheap; the bytes are shared, never copied.
struct MediaSource {
    std::string path;   // a file, when bytes is empty
    SharedBytes bytes;  // the whole file in memory
    std::string name;   // for messages: the path, or the asset's name

    static MediaSource FromFile(std::string path) {
        MediaSource s;
        s.name = path;
        s.path = std::move(path);
        return s;
    }
    static MediaSource FromBytes(std::string name, SharedBytes bytes) {
        MediaSource s;
        s.name = std::move(name);
        s.bytes = std::move(bytes);
        return s;
    }
    bool IsInMemory() const { return path.empty(); }
    bool IsEmpty() const { return path.empty() && bytes.empty(); }
};

}  // namespace engine::media
