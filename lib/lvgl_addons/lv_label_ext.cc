/*
 * Turns a scroll speed and a line limit into LVGL style values. Both are computed once from the
 * label's current font and size, so call them again after those change.
 */
#include "lv_label_ext.h"

#include <quor/core/check.h>

extern "C" {

void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min) {
    quor_assert(px_per_min != 0);
    LV_ASSERT_NULL(label);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    // 64 bits keep width * 60000 from overflowing. For example, 112 px at 6000 px per minute gives
    // 1120 ms.
    int64_t width = lv_obj_get_width(label) + 3 * (int64_t)lv_font_get_glyph_width(font, ' ', 0);
    uint32_t duration = (uint32_t)(width * 60000 / px_per_min);
    if(duration == lv_obj_get_style_anim_duration(label, LV_PART_MAIN)) return;
    lv_obj_set_style_anim_duration(label, duration, LV_PART_MAIN);
    lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
}

void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines) {
    quor_assert(max_lines != 0);
    LV_ASSERT_NULL(label);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    int32_t space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    int32_t lines = (int32_t)max_lines;
    // Three lines of height 20 with spacing 4 give 4 * 2 + 3 * 20 = 68, as there is no gap after
    // the last line.
    lv_obj_set_style_max_height(label, space * (lines - 1) + lines * lv_font_get_line_height(font), LV_PART_MAIN);
}
}
