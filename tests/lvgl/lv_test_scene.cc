/*
 * Builds a small progress screen out of toolkit objects, with an icon drawn in code instead of
 * loaded from a file. A column holds a row (icon, title, percentage) and a bar below it, and one
 * flag picks the sizes and gaps of the larger or the smaller panel. Texts and icon live in static
 * storage, because the objects keep pointers to them.
 */
#include "lv_test_scene.h"

#include <cstring>

namespace lv_test {

const lv_image_dsc_t* scene_icon() {
    static uint8_t px[12 * 12 * 4];
    static lv_image_dsc_t dsc;
    if(dsc.data == nullptr) {
        for(int y = 0; y < 12; y++) {
            for(int x = 0; x < 12; x++) {
                // Two strokes of a check mark, soft at their edges.
                int d1 = (x <= 4) ? (y - (x + 5)) : 99;
                // The strokes are y = x + 5 up to x = 4 and y = 13 - x from there, meeting at (4,
                // 9); 99 keeps a stroke out of the columns it does not cover. At (6, 8) d2 is 1,
                // so the pixel gets alpha 120.
                int d2 = (x >= 4) ? (y - (13 - x)) : 99;
                int d = d1 < 0 ? -d1 : d1;
                int e = d2 < 0 ? -d2 : d2;
                int m = d < e ? d : e;
                uint8_t a = m == 0 ? 255 : m == 1 ? 120 : 0;
                uint8_t* p = &px[(y * 12 + x) * 4];
                // ARGB8888 lies in memory as blue, green, red, alpha, so this is 0x16A34A, the
                // colour of the bar's indicator.
                p[0] = 0x4A;
                p[1] = 0xA3;
                p[2] = 0x16;
                p[3] = a;
            }
        }
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_ARGB8888;
        dsc.header.w = 12;
        dsc.header.h = 12;
        dsc.header.stride = 48;
        dsc.data_size = sizeof(px);
        // Set last, since a non-null data pointer marks the icon as built for later calls.
        dsc.data = px;
    }
    return &dsc;
}

void build_panel_scene(lv_obj_t* screen, bool back, const lv_font_t* font) {
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    lv_obj_t* col = lv_obj_create(screen);
    lv_obj_remove_style_all(col);
    lv_obj_set_size(col, lv_pct(100), lv_pct(100));
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, back ? LV_FLEX_ALIGN_END : LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
                          LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_hor(col, back ? 2 : 0, 0);
    lv_obj_set_style_pad_row(col, 1, 0);

    lv_obj_t* row = lv_obj_create(col);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, lv_pct(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(row, back ? 4 : 1, 0);
    // Adds to the column's 1 pixel row gap.
    if(back) lv_obj_set_style_margin_bottom(row, 7, 0);

    lv_obj_t* img = lv_image_create(row);
    lv_image_set_src(img, scene_icon());
    lv_obj_t* title = lv_label_create(row);
    lv_label_set_text_static(title, back ? "Installing update" : "Install");
    lv_obj_set_style_text_font(title, font, 0);
    lv_obj_set_style_text_color(title, lv_color_white(), 0);
    // Takes the width that icon and percentage leave, which pushes the percentage to the row's
    // right end.
    lv_obj_set_flex_grow(title, 1);
    lv_label_set_long_mode(title, LV_LABEL_LONG_CLIP);
    lv_obj_t* pct = lv_label_create(row);
    lv_label_set_text_static(pct, "42%");
    lv_obj_set_style_text_font(pct, font, 0);
    lv_obj_set_style_text_color(pct, lv_color_hex(0x888888), 0);

    lv_obj_t* bar = lv_bar_create(col);
    lv_obj_set_size(bar, lv_pct(100), back ? 6 : 3);
    lv_bar_set_value(bar, 42, LV_ANIM_OFF);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(bar, back ? 3 : 0, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, back ? 3 : 0, LV_PART_INDICATOR);
    if(back) lv_obj_set_style_margin_bottom(bar, 15, 0);
}

} // namespace lv_test
