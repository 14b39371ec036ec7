// PNG pictures as 4-byte pixels in the decoder's order (blue, green, red,
// alpha), through libpng; and contact strips for looking at animations.
#pragma once

#include "anim_encoder.h"

#include <string>

namespace anim {

bool read_png(const std::string& path, uint32_t* width, uint32_t* height, Bytes* bgra, std::string* error);
bool write_png(const std::string& path, uint32_t width, uint32_t height, const Bytes& bgra, std::string* error);

// The frames side by side, `per_row` to a row, each `scale` times enlarged,
// on a dark grey ground that shows through transparent pixels.
bool write_strip(const std::string& path, uint32_t width, uint32_t height, const std::vector<Bytes>& frames,
                 unsigned scale, unsigned per_row, std::string* error);

} // namespace anim
