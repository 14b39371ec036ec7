// The install screen of both panels as the redraw measurement, the
// screenshot tests and the render-thread test build it: a flex layout with
// two labels, a bar and an image.
#pragma once

#include <lvgl.h>

namespace lv_test {

// A 12 x 12 ARGB8888 check mark.
const lv_image_dsc_t* scene_icon();

// 160 x 80 (back) or 72 x 16 (front) screen content in `font`.
void build_panel_scene(lv_obj_t* screen, bool back, const lv_font_t* font);

} // namespace lv_test
