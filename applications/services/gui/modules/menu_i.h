// Helpers of the menu modules' own files.
#pragma once

#include "../gui.h"

#include <lvgl.h>

// A class that only renames `base` so that the themes can style it (they
// match classes by name): sizes, instance and behaviour are the base's.
constexpr lv_obj_class_t menu_named_class(const lv_obj_class_t* base, const char* name) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = 0,
        .height_def = 0,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = 0,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// A new, initialised object of class `c` under `parent`.
inline lv_obj_t* menu_create(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A label of class `c` showing `text` (copied).
inline lv_obj_t* menu_create_label(const lv_obj_class_t* c, lv_obj_t* parent, const char* text) {
    lv_obj_t* label = menu_create(c, parent);
    lv_label_set_text(label, text);
    return label;
}

// Puts `child` into or out of `state` with its owner.
inline void menu_mirror_state(lv_obj_t* child, lv_state_t state, bool on) {
    if(child == nullptr) return;
    if(on) lv_obj_add_state(child, state);
    else lv_obj_remove_state(child, state);
}

// A plain container that the themes leave alone (a base object would get
// their text colour and hide its parent's from its children).
inline lv_obj_t* menu_create_box(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* b = menu_create(c, parent);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(b, LV_OPA_TRANSP, LV_PART_MAIN);
    return b;
}

// Rows with a cursor on the back display: the back theme draws an unfocused
// cursor 0 wide with a margin of -3, and value editors with margins of -3,
// against this padding.
inline void menu_style_back_row(lv_obj_t* row) {
    if(gui_get_display_id(reinterpret_cast<const Widget*>(row)) == GuiDisplayIdBack)
        lv_obj_set_style_pad_hor(row, 3, LV_PART_MAIN);
}

// Focus changes scroll with an animation: let each one jump.
inline void menu_jump_scroll(lv_event_t* e) {
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    if(a) lv_anim_set_duration(a, 0);
}
