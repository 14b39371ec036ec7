/*
 * Shows a string owned by the widget through an inner LVGL label that points straight at the
 * string's buffer. Text changes go to the string first and then to the inner label, while colour,
 * font, alignment and spacing are set as local styles on the inner label. When the widget's size
 * changes, the event handler decides for each axis whether the inner label fills the widget or
 * sizes itself to the text. The font registry stays open for the widget's whole life, and at most
 * one font taken from it is held at a time.
 */
#include "label.h"

#include <lvgl_addons/lv_label_ext.h>
#include <quor/core/check.h>
#include <quor/core/record.h>

#include <cstdarg>

namespace {

Label* of(lv_obj_t* obj) { return reinterpret_cast<Label*>(obj); }

// LVGL keeps the pointer and makes no copy, so this must follow every change of the string: the
// buffer may have moved, and the label has to measure the new text.
void show_text(Label* l) { lv_label_set_text_static(l->label, quor_string_get_cstr(l->text)); }

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* l = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    l->font_registry = static_cast<FontRegistry*>(quor_record_open(RECORD_FONT_REGISTRY));
    // The style below stores a pointer to this template, not a copy, so the template has to live
    // in the widget as long as the inner label does. The scrolling modes take their delays and
    // repeat count from it.
    lv_anim_init(&l->long_content_anim_template);
    lv_anim_set_delay(&l->long_content_anim_template, 0);
    lv_anim_set_repeat_delay(&l->long_content_anim_template, 0);
    lv_anim_set_repeat_count(&l->long_content_anim_template, LV_ANIM_REPEAT_INFINITE);
    l->label = lv_label_create(obj);
    lv_obj_set_style_anim(l->label, &l->long_content_anim_template, LV_PART_MAIN);
    l->text = quor_string_alloc();
    show_text(l);
}

// The children are already deleted here, so nothing draws with the font or the string any more.
// The font goes back before the record it came from is closed.
void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* l = of(obj);
    if(l->loaded_font) font_registry_unload_font(l->font_registry, l->loaded_font);
    l->loaded_font = nullptr;
    quor_string_free(l->text);
    quor_record_close(RECORD_FONT_REGISTRY);
}

// A label that a layout stretches, or that has a fixed size, wraps or clips
// its text to that size; a content-sized one grows with its text.
void label_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&label_lvgl_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    Label* l = of(obj);
    // The inner label is null until the constructor has created it, and there is nothing to size
    // before that.
    if(l->label == nullptr) return;
    // The style alone is not enough: a flex parent that grows or stretches the widget leaves the
    // style at content size and sets w_layout or h_layout instead. With a fixed width of 120 and
    // content height, the inner label gets 100% width and content height, so the text wraps at the
    // widget's inner width and the widget grows downwards.
    bool w_content = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout;
    bool h_content = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->h_layout;
    lv_obj_set_size(l->label, w_content ? LV_SIZE_CONTENT : lv_pct(100), h_content ? LV_SIZE_CONTENT : lv_pct(100));
}

void set_font(Label* l, const lv_font_t* font) {
    lv_obj_set_style_text_font(l->label, font, LV_PART_MAIN);
}

// The inner label's style still names the returned font after this, so a caller must set another
// one straight away, as both callers do.
void give_back_font(Label* l) {
    if(l->loaded_font) font_registry_unload_font(l->font_registry, l->loaded_font);
    l->loaded_font = nullptr;
}

Label* checked(Label* label) {
    quor_assert(label);
    return label;
}

} // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return of(obj);
}

void label_free(Label* label) { widget_free(label_get_base(label)); }

Widget* label_get_base(Label* label) { return &checked(label)->base; }

// The same text again leaves the label alone: showing it would invalidate
// the label's area and have the display redraw and resend an unchanged
// frame (progress reports repeat their texts many times).
void label_set_text(Label* label, const char* text) {
    checked(label);
    quor_assert(text);
    if(quor_string_equal_str(label->text, text)) return;
    quor_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    checked(label);
    quor_assert(format);
    va_list args;
    va_start(args, format);
    // The text is formatted into a separate string before the label's own is touched, so an
    // argument may point into the text now shown.
    QuorString* text = quor_string_alloc_vprintf(format, args);
    va_end(args);
    if(!quor_string_equal(label->text, text)) {
        quor_string_set(label->text, text);
        show_text(label);
    }
    quor_string_free(text);
}

void label_set_text_color(Label* label, Color color) {
    checked(label);
    lv_obj_set_style_text_color(label->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // An LVGL colour has no alpha channel, so alpha is set as the text opacity.
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_font(Label* label, const char* font_path) {
    checked(label);
    quor_assert(font_path);
    give_back_font(label);
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    set_font(label, label->loaded_font);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    checked(label);
    give_back_font(label);
    lv_obj_t* o = &label->base.obj;
    // Theme fonts are not stored in loaded_font, which stays null, so they are never handed to the
    // registry for unloading.
    set_font(label, size == LabelFontSizeSmall   ? lv_theme_get_font_small(o)
                    : size == LabelFontSizeLarge ? lv_theme_get_font_large(o)
                                                 : lv_theme_get_font_normal(o));
}

void label_set_text_align(Label* label, TextAlign align) {
    checked(label);
    quor_assert(align <= TextAlignRight);
    // The cast works because TextAlign has the same numbers as LVGL's own enum, from 0 for auto to
    // 3 for right.
    lv_obj_set_style_text_align(label->label, (lv_text_align_t)align, LV_PART_MAIN);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    checked(label);
    lv_obj_set_style_text_line_space(label->label, spacing, LV_PART_MAIN);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    checked(label);
    lv_label_set_recolor(label->label, enabled);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode) {
    checked(label);
    quor_assert(mode <= LabelLongContentModeClip);
    lv_label_set_long_mode(label->label, (lv_label_long_mode_t)mode);
}

void label_set_long_content_anim_speed(Label* label, uint32_t px_per_min) {
    checked(label);
    // Brings the inner label's size up to date before the speed is applied.
    lv_obj_update_layout(label->label);
    lv_label_ext_set_anim_speed(label->label, px_per_min);
}

void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms) {
    checked(label);
    lv_anim_set_delay(&label->long_content_anim_template, delay_ms);
    // The style still holds the same template pointer, so LVGL cannot notice the new delay by
    // itself. This event makes the label refresh its text and read the template again.
    lv_obj_send_event(label->label, LV_EVENT_STYLE_CHANGED, nullptr);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms) {
    checked(label);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, delay_ms);
    lv_obj_send_event(label->label, LV_EVENT_STYLE_CHANGED, nullptr);
}
}
