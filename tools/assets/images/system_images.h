// The system's image files, drawn here as text rows and written in the
// toolkit's binary image format (".image", ARGB8888), as the resource
// folder holds them in apps_assets/shared/images/:
//
//   checkmark_front_8x8.image    green, for the LED matrix
//   checkmark_back_11x11.image   white with a soft edge, for the OLED
//
// The success scene shows them; the demo package carries them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace system_images {

struct SystemImage {
    std::string file_name;
    uint16_t width;
    uint16_t height;
    std::vector<uint8_t> file; // header and pixels
};

std::vector<SystemImage> all();

// Writes every image file into `folder` (made if missing).
bool write_all(const std::string& folder, std::string* error);

} // namespace system_images
