/*
 * Finds the theme of an object's display and runs its callbacks on the object, parent themes
 * before derived ones and base classes before derived ones. The font and color getters read the
 * same theme and fall back to fixed defaults when the display has none.
 */
#include "../lv_internal.h"

namespace {

void apply_theme(lv_theme_t * th, lv_obj_t * obj) {
    // The parent chain must end in null, since a loop would recurse without end.
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

// While the class chain is theme-inheritable the base class is themed
// first, with obj->class_p standing for it meanwhile.
void apply_theme_recursive(lv_theme_t * th, lv_obj_t * obj) {
    const lv_obj_class_t * original = obj->class_p;
    if(obj->class_p->base_class && obj->class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = obj->class_p->base_class;
        // For a chain C, B, A with C and B inheritable, the callbacks run for A, B and then C. If
        // B is not inheritable, only B and C are themed.
        apply_theme_recursive(th, obj);
    }
    // Restored before the callback, which can read class_p to tell which class it is styling.
    obj->class_p = original;
    apply_theme(th, obj);
}

}  // namespace

extern "C" {

lv_theme_t * lv_theme_get_from_obj(lv_obj_t * obj) {
    lv_display_t * disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return lv_display_get_theme(disp);
}

void lv_theme_apply(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    // Without a theme the object keeps the styles it has, as they are removed only below.
    if(th == nullptr) return;
    lv_obj_remove_style_all(obj);
    apply_theme_recursive(th, obj);
}

void lv_theme_set_parent(lv_theme_t * new_theme, lv_theme_t * parent) { new_theme->parent = parent; }
void lv_theme_set_apply_cb(lv_theme_t * theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t * lv_theme_get_font_small(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : LV_FONT_DEFAULT;
}

const lv_font_t * lv_theme_get_font_normal(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t * lv_theme_get_font_large(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : LV_FONT_DEFAULT;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x2196F3);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t * obj) {
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0xFF5722);
}

}  // extern "C"
