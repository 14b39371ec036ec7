// Dialog: a question with up to two answers. An optional icon, a main
// text and a sub text above the options (back display), or beside them
// with the focused option in the middle of a column (front display); the
// focused option carries the cursor. Up focuses the next
// option, Down the previous one, Ok or Start call the dialog's callback
// with the focused option's index and the dialog's user data. Call
// everything with the GUI lock held.
#pragma once

#include "widget.h"

extern "C" {

#define DIALOG_OPTIONS_MAX 2

typedef void (*DialogCallback)(uint32_t option_index, void* user_data);

typedef struct {
    Widget base; // widget-dialog
    lv_obj_t* icon; // hidden until set
    lv_obj_t* text_box;
    lv_obj_t* text_main; // dialog-text
    lv_obj_t* text_sub; // dialog-text-sub, hidden while empty
    lv_obj_t* options_box;
    lv_group_t* group; // owned: the options
    DialogCallback callback;
    void* user_data;
    bool has_option_colors;
    Color option_color;
    Color option_color_focused;
} Dialog;

typedef struct {
    lv_obj_t obj; // dialog-option
    lv_obj_t* label;
    lv_obj_t* arrow; // dialog-cursor
    uint32_t index;
} DialogOption;

extern const lv_obj_class_t dialog_lvgl_class;
extern const lv_obj_class_t dialog_text_lvgl_class;
extern const lv_obj_class_t dialog_text_sub_lvgl_class;
extern const lv_obj_class_t dialog_option_lvgl_class;
extern const lv_obj_class_t dialog_cursor_lvgl_class;
extern const lv_obj_class_t dialog_text_box_lvgl_class;
extern const lv_obj_class_t dialog_options_box_lvgl_class;

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);
void dialog_set_text(Dialog* dialog, const char* text);
// NULL or "" hides it.
void dialog_set_text_sub(Dialog* dialog, const char* text);
// Replaces the options with `count` (1 to DIALOG_OPTIONS_MAX) texts; the
// first one gets the focus.
void dialog_set_options(Dialog* dialog, const char* const* texts, uint32_t count);
// Text colours of the options, unfocused and focused (this dialog's
// options from now on, over the theme's).
void dialog_set_option_colors(Dialog* dialog, Color color, Color focused);
// False when there is no such option.
bool dialog_select_option(Dialog* dialog, uint32_t index);
// The focused option's index (the dialog must have options).
uint32_t dialog_get_selected_option(Dialog* dialog);
// A NULL callback takes no user data.
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* user_data);
// An image descriptor or an image file path; NULL hides the icon.
void dialog_set_icon(Dialog* dialog, const void* source);
}
