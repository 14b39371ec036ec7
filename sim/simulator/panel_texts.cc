/*
 * Walks the object trees of each display of the given width, depth first, and copies out the text
 * of labels that are not hidden.
 */
#include "panel_texts.h"

#include <lvgl.h>

namespace sim {

namespace {

void collect(const lv_obj_t* obj, std::vector<std::string>* out) {
    // A hidden object ends the walk here, so its children are skipped even when their own flag is
    // clear.
    if(!obj || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_check_type(obj, &lv_label_class)) {
        const char* text = lv_label_get_text(obj);
        if(text && *text) out->push_back(text);
    }
    const uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) collect(lv_obj_get_child(obj, (int32_t)i), out);
}

} // namespace

std::vector<std::string> display_texts(int width) {
    std::vector<std::string> out;
    for(lv_display_t* d = lv_display_get_next(nullptr); d; d = lv_display_get_next(d)) {
        if(lv_display_get_horizontal_resolution(d) != width) continue;
        collect(lv_display_get_layer_bottom(d), &out);
        collect(lv_display_get_screen_active(d), &out);
        collect(lv_display_get_layer_top(d), &out);
        collect(lv_display_get_layer_sys(d), &out);
    }
    return out;
}

} // namespace sim
