/*
 * Converts between PNG data and RGBA pixels through libpng's simplified API. Reading a file loads
 * it whole and passes its bytes to the in-memory decoder, so both ways in share the same checks.
 * Failures come back as false with a text in error, to which the file reader adds the file's name.
 */
#include "PngImage.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace render {

namespace {
// Images beyond this side are refused before any pixel memory is taken: a hostile header can
// claim four thousand million pixels.
constexpr png_uint_32 kMaxSide = 16384;
}  // namespace

bool DecodePng(std::string_view bytes, RgbaImage& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = std::string("not a readable PNG image: ") + image.message;
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        error = "PNG image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels is larger than " + std::to_string(kMaxSide) + " pixels a side";
        // A read that has begun holds libpng memory, so leaving before the finishing call has to
        // free it.
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    // PNG_IMAGE_SIZE depends on the format set above: at four bytes a pixel, 3 x 2 pixels take 24
    // bytes.
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        error = std::string("damaged PNG image: ") + image.message;
        png_image_free(&image);
        // The decoder may have filled some rows already; the caller gets an empty image, not a
        // partial one.
        out = {};
        return false;
    }
    return true;
}

bool ReadPngFile(const std::string& file, RgbaImage& out, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (!DecodePng(bytes, out, error)) {
        error = file + ": " + error;
        return false;
    }
    return true;
}

bool WritePngFile(const std::string& file, const RgbaImage& rgba, std::string& error) {
    // The writer is given no buffer length, so a size that disagrees with the pixels must be
    // refused here.
    if (rgba.width <= 0 || rgba.height <= 0 || rgba.pixels.size() != size_t(rgba.width) * size_t(rgba.height) * 4) {
        error = "no picture to write to " + file;
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(rgba.width);
    image.height = png_uint_32(rgba.height);
    image.format = PNG_FORMAT_RGBA;
    // The process id keeps two processes that write the same picture from sharing one temporary
    // file.
    const std::string temporary = file + ".part" + std::to_string(getpid());
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, rgba.pixels.data(), 0, nullptr)) {
        error = "cannot write " + file + ": " + image.message;
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        // The message is built before the remove, which may change errno.
        error = "cannot write " + file + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace render
