// One picture of every scene the panels showed: for each scene the front
// and the back view side by side, with its device time written under it.
#pragma once

#include "rgb_image.h"

#include <string>
#include <vector>

namespace sim {

// Writes `text` (printable ASCII; anything else shows as '?') with the
// built-in 5x7 font, each font pixel `scale` pixels wide; returns the width.
int draw_text(RgbImage& image, int x, int y, const std::string& text, const uint8_t rgb[3], int scale = 1);
int text_width(const std::string& text, int scale = 1);

struct SheetEntry {
    RgbImage front, back;
    std::string caption; // written under the two views
};

RgbImage contact_sheet(const std::string& title, const std::vector<SheetEntry>& entries);

} // namespace sim
