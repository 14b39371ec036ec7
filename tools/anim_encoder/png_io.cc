/*
 * Moves whole pictures between PNG files and tightly packed BGRA buffers with libpng's simplified
 * API, and lays animation frames out as one picture. The strip is composed in memory, already
 * opaque, and then goes through the same writer as a single picture. On failure the functions
 * return false and put the path and a reason in the error string.
 */
#include "png_io.h"

#include <png.h>

#include <algorithm>

namespace anim {

bool read_png(const std::string& path, uint32_t* width, uint32_t* height, Bytes* bgra, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    // Must be set before the size is computed: the format decides the bytes per pixel, and libpng
    // converts the file's own format to it. A 3 x 2 picture takes 24 bytes.
    image.format = PNG_FORMAT_BGRA;
    bgra->assign(PNG_IMAGE_SIZE(image), 0);
    if(!png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}

bool write_png(const std::string& path, uint32_t width, uint32_t height, const Bytes& bgra, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    // libpng gets only a pointer, so the buffer's length is checked here. A mismatch leaves the
    // message empty, hence the fallback text.
    if(bgra.size() != size_t(width) * height * 4 ||
       !png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), 0, nullptr)) {
        *error = path + ": " + (image.message[0] ? image.message : "cannot write");
        return false;
    }
    return true;
}

bool write_strip(const std::string& path, uint32_t width, uint32_t height, const std::vector<Bytes>& frames,
                 unsigned scale, unsigned per_row, std::string* error) {
    scale = std::max(1u, scale);
    // With no frames this still gives 1, which keeps the divisions by per_row valid.
    per_row = std::max(1u, std::min<unsigned>(per_row, unsigned(frames.size())));
    const unsigned gap = 2;
    // Rounds up: 5 frames at 2 to a row need 3 rows.
    const unsigned rows = unsigned((frames.size() + per_row - 1) / per_row);
    const uint32_t sw = per_row * (width * scale + gap) + gap;
    const uint32_t sh = rows * (height * scale + gap) + gap;
    const uint8_t ground = 0x30;
    Bytes strip(size_t(sw) * sh * 4, 0);
    for(size_t i = 0; i < strip.size(); i += 4) {
        strip[i] = strip[i + 1] = strip[i + 2] = ground;
        strip[i + 3] = 0xFF;
    }
    for(size_t f = 0; f < frames.size(); f++) {
        const uint32_t ox = gap + uint32_t(f % per_row) * (width * scale + gap);
        const uint32_t oy = gap + uint32_t(f / per_row) * (height * scale + gap);
        for(uint32_t y = 0; y < height * scale; y++) {
            for(uint32_t x = 0; x < width * scale; x++) {
                const uint8_t* s = &frames[f][(size_t(y / scale) * width + x / scale) * 4];
                uint8_t* d = &strip[(size_t(oy + y) * sw + ox + x) * 4];
                // White at alpha 128 gives (255 * 128 + 48 * 127) / 255 = 151; the strip's own
                // alpha stays 0xFF.
                for(int c = 0; c < 3; c++) d[c] = uint8_t((s[c] * s[3] + ground * (255 - s[3])) / 255);
            }
        }
    }
    return write_png(path, sw, sh, strip, error);
}

} // namespace anim
