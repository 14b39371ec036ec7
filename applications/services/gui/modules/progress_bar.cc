/*
 * Shows a value as the width of a fill object inside a track. The track's constructor creates the
 * fill as its child, so LVGL deletes it with the track and no destructor is needed. Setting a
 * value just resizes the fill, and the value itself is not stored.
 */
#include "progress_bar.h"

#include <quor/core/check.h>

namespace {

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* p = reinterpret_cast<ProgressBar*>(obj);
    p->bar = lv_obj_class_create_obj(&progress_bar_fill_lvgl_class, obj);
    lv_obj_class_init_obj(p->bar);
    // A fill wider than the track would otherwise make the track scrollable.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

} // namespace

extern "C" {

const lv_obj_class_t progress_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The default width of 0 percent leaves a new bar empty until its first value.
const lv_obj_class_t progress_bar_fill_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar-fill",
    .width_def = lv_pct(0),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&progress_bar_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<ProgressBar*>(obj);
}

void progress_bar_free(ProgressBar* bar) { widget_free(progress_bar_get_base(bar)); }

Widget* progress_bar_get_base(ProgressBar* bar) {
    quor_assert(bar);
    return &bar->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    quor_assert(bar);
    // LVGL resolves the percentage at layout, so the fill follows later changes of the track's
    // size. In a content width of 200 px, 25 gives 50 px and 120 gives 240 px, beyond the track.
    lv_obj_set_size(bar->bar, lv_pct(value), lv_pct(100));
}
}
