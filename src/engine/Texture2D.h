#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Asset.h"

namespace engine {

// An image as the headless engine keeps it: the encoded file and its size. Nothing is decoded;
// the size comes from the file header.
class Texture2D : public Asset {
public:
    Texture2D(std::string name, int width, int height, std::string encoded = {});
    const char* AssetTypeName() const override { return "Texture2D"; }

    // Reads the size from a PNG header (signature and IHDR chunk). Returns null and sets error
    // when the bytes are not a PNG image.
    static std::shared_ptr<Texture2D> FromPng(std::string name, std::string_view bytes, std::string* error = nullptr);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const std::string& GetEncodedBytes() const { return m_encoded; }

private:
    int m_width;
    int m_height;
    std::string m_encoded;
};

}  // namespace engine
