#pragma once
#include <cstdint>
#include <memory>
#include <vector>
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

    // Textures made at run time: a format code and mipmap flag as the scripts give them, and
    // RGBA32 pixels set with SetPixels32 and uploaded with Apply.
    int GetFormat() const { return m_format; }
    bool HasMipmaps() const { return m_bMipmaps; }
    void SetFormat(int format, bool bMipmaps) { m_format = format; m_bMipmaps = bMipmaps; }
    // Four bytes (r, g, b, a) per pixel, width * height pixels; false (nothing changed) when the
    // size does not match.
    bool SetPixels32(const uint8_t* rgba, size_t size);
    const std::vector<uint8_t>& GetPixels32() const { return m_pixels; }
    // Exchanges the pixels with a buffer of exactly width * height * 4 bytes, without a copy
    // (a video frame handed over whole); false (nothing changed) when the size does not match.
    bool SwapPixels32(std::vector<uint8_t>& rgba);
    // Frees the pixels (a render target given back).
    void ReleasePixels() { std::vector<uint8_t>().swap(m_pixels); }
    // Writes a w x h block of RGBA pixels with its first row at row y (rows count from the
    // bottom); false (nothing changed) when it does not fit. Pixels that were never set read
    // as transparent black.
    bool SetPixels32(int x, int y, int w, int h, const uint8_t* rgba);
    // A new size keeping the pixels that still fit at their row and column.
    void Resize(int width, int height);
    void Apply() { ++m_applyCount; }
    int GetApplyCount() const { return m_applyCount; }

private:
    int m_format = 4;  // RGBA32
    bool m_bMipmaps = false;
    std::vector<uint8_t> m_pixels;
    int m_applyCount = 0;
    int m_width;
    int m_height;
    std::string m_encoded;
};

}  // namespace engine
