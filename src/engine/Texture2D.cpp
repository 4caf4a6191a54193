/*
 * Stores an image as its encoded bytes, as raw RGBA pixels, or both, along with its size. FromPng
 * reads just the header and leaves the pixel buffer empty; the pixel setters and Resize fill that
 * buffer and do not touch the encoded bytes. A full buffer holds width * height * 4 bytes, row
 * after row.
 */
#include "engine/Texture2D.h"

#include <algorithm>

namespace engine {

Texture2D::Texture2D(std::string name, int width, int height, std::string encoded)
    : m_width(width), m_height(height), m_encoded(std::move(encoded)) {
    SetName(std::move(name));
}

bool Texture2D::SetPixels32(const uint8_t* rgba, size_t size) {
    // Negative sizes are refused first, since the cast would make them huge; multiplying as size_t
    // avoids int overflow.
    if (m_width < 0 || m_height < 0 || size != static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4) return false;
    m_pixels.assign(rgba, rgba + size);
    return true;
}

bool Texture2D::SwapPixels32(std::vector<uint8_t>& rgba) {
    if (m_width < 0 || m_height < 0 || rgba.size() != static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4)
        return false;
    // The caller gets the previous pixels back, which may be an empty buffer.
    m_pixels.swap(rgba);
    return true;
}

bool Texture2D::SetPixels32(int x, int y, int w, int h, const uint8_t* rgba) {
    // Subtracting on the right avoids the overflow that x + w could cause.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > m_width - w || y > m_height - h) return false;
    const size_t full = size_t(m_width) * size_t(m_height) * 4;
    // A missing buffer is created as transparent black before the block is written.
    if (m_pixels.size() != full) m_pixels.assign(full, 0);
    // Source rows are packed without gaps. In a texture 4 pixels wide, a block at (1, 2) starts at
    // byte (2 * 4 + 1) * 4 = 36.
    for (int row = 0; row < h; ++row)
        std::copy_n(rgba + size_t(row) * size_t(w) * 4, size_t(w) * 4,
                    m_pixels.begin() + std::ptrdiff_t((size_t(y + row) * size_t(m_width) + size_t(x)) * 4));
    return true;
}

void Texture2D::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint8_t> next(size_t(width) * size_t(height) * 4, 0);
    // Without a full buffer there is nothing to keep, and the new pixels stay zero.
    if (m_pixels.size() == size_t(m_width) * size_t(m_height) * 4) {
        const int rows = std::min(height, m_height), cols = std::min(width, m_width);
        for (int row = 0; row < rows; ++row)
            std::copy_n(m_pixels.begin() + std::ptrdiff_t(size_t(row) * size_t(m_width) * 4), size_t(cols) * 4,
                        next.begin() + std::ptrdiff_t(size_t(row) * size_t(width) * 4));
    }
    m_pixels = std::move(next);
    // Changed only now, because the copy above steps through the old rows by the old width.
    m_width = width;
    m_height = height;
}

namespace {
uint32_t ReadBigEndian32(std::string_view b, size_t at) {
    // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended. The bytes 00
    // 00 02 80 give 640.
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
}  // namespace

std::shared_ptr<Texture2D> Texture2D::FromPng(std::string name, std::string_view bytes, std::string* error) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    auto fail = [&](const char* why) -> std::shared_ptr<Texture2D> {
        if (error) *error = "not a PNG image (" + std::string(why) + "): " + name;
        return nullptr;
    };
    // Signature (8), then the first chunk: length (4) = 13, type "IHDR", width (4), height (4), ...
    if (bytes.size() < 33) return fail("too short");
    // At least 33 bytes are present from here on, so the fixed offsets below stay in bounds.
    if (bytes.substr(0, 8) != kSignature) return fail("bad signature");
    if (ReadBigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return fail("no IHDR chunk");
    const uint32_t w = ReadBigEndian32(bytes, 16), h = ReadBigEndian32(bytes, 20);
    // The upper limit keeps the conversion to int from going negative.
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return fail("bad size");
    return std::make_shared<Texture2D>(std::move(name), int(w), int(h), std::string(bytes));
}

}  // namespace engine
