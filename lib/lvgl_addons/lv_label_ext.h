// Two label helpers the menus use: a scrolling speed in pixels per minute
// instead of a duration, and a height limit in lines.
#pragma once

#include <lvgl.h>

#include <cstdint>

extern "C" {

// One pass scrolls the label's width plus three spaces of its font.
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min);
// Maximum height: max_lines lines of the font and the spacing between them.
void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines);
}
