#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// An image of 8-bit RGBA pixels, rows from the top, four bytes (r, g, b, a) per pixel.
struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* At(int x, int y) const { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// Decodes a PNG file held in memory into RGBA (palette, grey and 16-bit images are converted).
// Returns false, with the reason in error, for bytes that are not a readable PNG.
bool DecodePng(std::string_view bytes, RgbaImage& out, std::string& error);
bool ReadPngFile(const std::string& file, RgbaImage& out, std::string& error);

// Writes the image as an RGBA PNG file: to a temporary file beside it, then renamed over it, so
// that a reader never sees half a picture. Returns false with the reason in error.
bool WritePngFile(const std::string& file, const RgbaImage& image, std::string& error);

}  // namespace render
