/*
 * Turns a PNG file into the bytes of a bitmap resource: a 40-byte information header followed by
 * 24-bit pixel rows, with no file header in front. stb_image decodes the image into RGBA. The
 * result is then checked against the PNG signature and the size limits, and every pixel is blended
 * over a fixed grey so that no alpha remains.
 */
#include "packer/image/splash_bitmap.h"

#include "packer/formats/bytes.h"
#include "packer/whole_files.h"

#include <stb/stb_image.h>

#include <stdint.h>

namespace {

// The window's background (COLOR_BTNFACE of the classic and current themes), under
// what is transparent.
const int background = 240;

// Rounds the alpha blend to the nearest value. Alpha 255 returns the value unchanged and alpha 0
// gives 240. Value 0 at alpha 128 gives (0 + 240*127 + 127) / 255 = 120.
unsigned char over_background(unsigned char value, unsigned char alpha) {
    return static_cast<unsigned char>((value * alpha + background * (255 - alpha) + 127) / 255);
}

} // namespace

bool splash_bitmap(const std::string &path, std::string &bitmap, std::string &error) {
    std::string bytes;
    if (!read_file(path, bytes, error)) {
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // Asking for four channels makes every pixel RGBA, so p[3] holds an alpha even for a PNG that
    // has none.
    unsigned char *pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    // The signature is checked after decoding because stb_image also decodes formats other than
    // PNG; those are refused here.
    if (pixels == nullptr || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        stbi_image_free(pixels);
        error = path + ": not a PNG image";
        return false;
    }
    if (width > splash_largest_width || height > splash_largest_height) {
        stbi_image_free(pixels);
        error = path + ": the image is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels; a splash image has at most " + std::to_string(splash_largest_width) +
                "x" + std::to_string(splash_largest_height);
        return false;
    }
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    bitmap.clear();
    append_le(bitmap, 4, 40); // the header's own size
    append_le(bitmap, 4, static_cast<uint32_t>(width));
    append_le(bitmap, 4, static_cast<uint32_t>(height)); // positive: the bottom row first
    append_le(bitmap, 2, 1);                             // planes
    append_le(bitmap, 2, 24);                            // bits per pixel
    append_le(bitmap, 4, 0);                             // no compression
    append_le(bitmap, 4, static_cast<uint32_t>(stride * height));
    append_le(bitmap, 4, 2835); // 72 pixels per inch, both ways
    append_le(bitmap, 4, 2835);
    append_le(bitmap, 4, 0); // no colour table
    append_le(bitmap, 4, 0);
    // Rows go out from the last decoded row to the first, and each pixel is written as blue,
    // green, red.
    for (int y = height - 1; y >= 0; --y) {
        size_t row_start = bitmap.size();
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = pixels + (static_cast<size_t>(y) * width + x) * 4;
            bitmap.push_back(static_cast<char>(over_background(p[2], p[3])));
            bitmap.push_back(static_cast<char>(over_background(p[1], p[3])));
            bitmap.push_back(static_cast<char>(over_background(p[0], p[3])));
        }
        bitmap.resize(row_start + stride, '\0');
    }
    stbi_image_free(pixels);
    return true;
}
