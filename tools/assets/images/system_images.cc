/*
 * Turns small text pictures into complete image files in memory and writes them to a folder. Each
 * character becomes one four-byte pixel behind a fixed header, and the caller's colour is applied
 * to the whole drawing, so a shape and its tint can be changed separately.
 */
#include "system_images.h"

#include <filesystem>
#include <fstream>

namespace system_images {

namespace {

// '#' the full colour, '+' the colour at half opacity, anything else
// transparent.
const std::vector<std::string> kCheckFront = {
    "........",
    ".......#",
    "......##",
    "#....##.",
    "##..##..",
    ".####...",
    "..##....",
    "........",
};

const std::vector<std::string> kCheckBack = {
    "...........",
    "..........+",
    ".........##",
    "........##+",
    "+......##+.",
    "##....##+..",
    "+##..##+...",
    ".+####+....",
    "..+##+.....",
    "...++......",
    "...........",
};

// The 12-byte header (magic, colour format, flags, width, height, stride,
// reserved) and the BGRA rows.
SystemImage draw(const std::string& name, const std::vector<std::string>& rows, uint8_t r, uint8_t g, uint8_t b) {
    constexpr uint8_t kMagic = 0x19;
    constexpr uint8_t kArgb8888 = 0x10;
    // The first row alone sets the width, so the rows must all be equally long or the pixels would
    // not match the header.
    SystemImage image{name, (uint16_t)rows[0].size(), (uint16_t)rows.size(), {}};
    // Bytes per row without padding: 11 pixels give 44.
    const uint16_t stride = (uint16_t)(image.width * 4);
    // Appends the low byte first, so a width of 11 is stored as 0B 00.
    auto u16 = [&](uint16_t v) {
        image.file.push_back((uint8_t)v);
        image.file.push_back((uint8_t)(v >> 8));
    };
    image.file = {kMagic, kArgb8888};
    u16(0);
    u16(image.width);
    u16(image.height);
    u16(stride);
    u16(0);
    for(const std::string& row : rows)
        for(char c : row) {
            const uint8_t alpha = c == '#' ? 0xFF : c == '+' ? 0x80 : 0x00;
            // The colour is not scaled by alpha: a '+' in white becomes FF FF FF 80. Transparent
            // pixels are four zero bytes.
            image.file.insert(image.file.end(), {alpha ? b : (uint8_t)0, alpha ? g : (uint8_t)0, alpha ? r : (uint8_t)0, alpha});
        }
    return image;
}

} // namespace

std::vector<SystemImage> all() {
    return {
        draw("checkmark_front_8x8.image", kCheckFront, 0x20, 0xD0, 0x40),
        draw("checkmark_back_11x11.image", kCheckBack, 0xFF, 0xFF, 0xFF),
    };
}

bool write_all(const std::string& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for(const SystemImage& image : all()) {
        const std::string path = folder + "/" + image.file_name;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(image.file.data()), (std::streamsize)image.file.size());
        // A file that could not be opened is also caught here. Images written earlier stay in the
        // folder.
        if(!f) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace system_images
