/*
 * Shows an optional icon, a main and a sub text, and a short list of options, and reports the
 * option confirmed with Ok. An LVGL group holds the options, and its focused object is the only
 * record of the selection. Input events move that focus, the option's event handler passes it on
 * to the arrow, and Ok hands the focused option's index to the callback. Options have to be set
 * before a selection is read or confirmed; both stop on a check otherwise.
 */
#include "dialog.h"

#include "menu_base.h"
#include "menu_i.h"

#include <quor/core/check.h>

namespace {

constexpr const char* kCursor = "\u25B6";

Dialog* of(lv_obj_t* obj) { return reinterpret_cast<Dialog*>(obj); }
DialogOption* option_of(lv_obj_t* obj) { return reinterpret_cast<DialogOption*>(obj); }

Dialog* checked(Dialog* dialog) {
    quor_assert(dialog);
    return dialog;
}

// A hidden object is left out of the layout too, so a missing icon or sub text takes no room.
void show(lv_obj_t* obj, bool visible) { lv_obj_update_flag(obj, LV_OBJ_FLAG_HIDDEN, !visible); }

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* d = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    d->group = lv_group_create();
    // Without wrapping, moving on from the last option stays there instead of jumping to the
    // first.
    lv_group_set_wrap(d->group, false);
    d->icon = lv_image_create(obj);
    show(d->icon, false);
    // The order of creation is the order in a flex layout: icon, texts, options.
    d->text_box = menu_create_box(&dialog_text_box_lvgl_class, obj);
    d->text_main = menu_create_label(&dialog_text_lvgl_class, d->text_box, "");
    lv_label_set_long_mode(d->text_main, LV_LABEL_LONG_MODE_WRAP);
    d->text_sub = menu_create_label(&dialog_text_sub_lvgl_class, d->text_box, "");
    lv_label_set_long_mode(d->text_sub, LV_LABEL_LONG_MODE_WRAP);
    show(d->text_sub, false);
    d->options_box = menu_create_box(&dialog_options_box_lvgl_class, obj);
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* d = of(obj);
    // Options leave the group as they are deleted, so the group has to outlive them. It does,
    // because LVGL deletes the children before it runs the parent's destructor.
    lv_group_delete(d->group);
    d->group = nullptr;
}

void option_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DialogOption* o = option_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    menu_style_back_row(obj);
    o->arrow = menu_create_label(&dialog_cursor_lvgl_class, obj, kCursor);
    o->label = menu_create_label(&lv_label_class, obj, "");
}

void option_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first. Any other result means the object may be gone, so
    // nothing of it is touched after that.
    if(lv_obj_event_base(&dialog_option_lvgl_class, e) != LV_RESULT_OK) return;
    DialogOption* o = option_of(lv_event_get_current_target_obj(e));
    const lv_event_code_t code = lv_event_get_code(e);
    // LVGL does not pass an object's state to its children, so the arrow has to be told about the
    // focus separately.
    if(code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED)
        menu_mirror_state(o->arrow, LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
}

bool dialog_input(Widget* widget, const InputEvent* event) {
    Dialog* d = of(&widget->obj);
    // An ignored key returns false and stays available to other handlers. A move is consumed here,
    // and Ok leaves the switch to run the callback; it counts as consumed even when no callback is
    // set.
    switch(menu_base_group_keys(d->group, event)) {
    case MenuBaseKeyIgnored: return false;
    case MenuBaseKeyMoved: return true;
    case MenuBaseKeyActivate: break;
    }
    lv_obj_t* focused = lv_group_get_focused(d->group);
    quor_check(focused, "dialog: Ok without a focused option");
    // The callback may delete the dialog: nothing of it is used after.
    if(d->callback) d->callback(option_of(focused)->index, d->user_data);
    return true;
}

void options_scroll_begin(lv_event_t* e) { menu_jump_scroll(e); }

// Back: the texts in a row (the main text taking what the sub text leaves)
// above a column of full-width options. Front: the texts in a column
// beside a column of options that scrolls the focused one to its middle.
void style_flows(Dialog* d, bool front) {
    lv_obj_set_flex_flow(d->text_box, front ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_flow(d->options_box, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_column(d->text_box, 4, LV_PART_MAIN);
    // Growing lets the text box take the space the options leave along the flex direction, in
    // preference to its own size there.
    lv_obj_set_style_flex_grow(d->text_box, 1, LV_PART_MAIN);
    if(front) {
        lv_obj_set_style_pad_column(&d->base.obj, 2, LV_PART_MAIN);
        lv_obj_set_size(d->text_box, LV_SIZE_CONTENT, lv_pct(100));
        lv_obj_set_style_flex_main_place(d->text_box, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
        lv_obj_set_size(d->options_box, LV_SIZE_CONTENT, lv_pct(100));
        // LVGL scrolls a newly focused object into view, which needs the box to be scrollable; the
        // centre snap then puts that option in the middle.
        lv_obj_add_flag(d->options_box, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_scrollbar_mode(d->options_box, LV_SCROLLBAR_MODE_OFF);
        lv_obj_set_scroll_snap_y(d->options_box, LV_SCROLL_SNAP_CENTER);
        // Each call adds another handler, so the front style is meant to be applied once per
        // dialog.
        lv_obj_add_event_cb(d->options_box, options_scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
    } else {
        lv_obj_set_size(d->text_box, lv_pct(100), LV_SIZE_CONTENT);
        lv_obj_set_size(d->options_box, lv_pct(100), LV_SIZE_CONTENT);
    }
}

void style_front(const lv_obj_class_t*, Widget* w) { style_flows(of(&w->obj), true); }
void style_back(const lv_obj_class_t*, Widget* w) { style_flows(of(&w->obj), false); }

// The style callbacks stand in the order of GuiDisplayId: front is 0, back is 1.
const WidgetClassData dialog_class_data = {
    .input_callback = dialog_input,
    .style_callbacks = {style_front, style_back},
    .draw_scrollbar_thumb = nullptr,
};

void color_option(Dialog* d, DialogOption* o) {
    // Without colours of its own the dialog leaves the options as their styles made them.
    if(!d->has_option_colors) return;
    const Color c = d->option_color;
    const Color f = d->option_color_focused;
    // Set on the option rather than on its labels: text colour and opacity are inherited in LVGL,
    // so the arrow and the label follow unless they have their own. The pair for the focused state
    // wins while the option has the focus.
    lv_obj_set_style_text_color(&o->obj, lv_color_make(c.r, c.g, c.b), LV_PART_MAIN);
    lv_obj_set_style_text_opa(&o->obj, c.a, LV_PART_MAIN);
    lv_obj_set_style_text_color(&o->obj, lv_color_make(f.r, f.g, f.b), (lv_style_selector_t)LV_STATE_FOCUSED);
    lv_obj_set_style_text_opa(&o->obj, f.a, (lv_style_selector_t)LV_STATE_FOCUSED);
}

} // namespace

extern "C" {

// user_data carries the input and style callbacks. LVGL's field is not const, hence the cast, but
// the data behind it is constant and must not be written.
const lv_obj_class_t dialog_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = dialog_constructor,
    .destructor_cb = dialog_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&dialog_class_data),
    .name = "widget-dialog",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Dialog),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t dialog_option_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = option_constructor,
    .destructor_cb = nullptr,
    .event_cb = option_event,
    .user_data = nullptr,
    .name = "dialog-option",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(DialogOption),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t dialog_text_lvgl_class = menu_named_class(&lv_label_class, "dialog-text");
const lv_obj_class_t dialog_text_sub_lvgl_class = menu_named_class(&lv_label_class, "dialog-text-sub");
const lv_obj_class_t dialog_cursor_lvgl_class = menu_named_class(&lv_label_class, "dialog-cursor");
const lv_obj_class_t dialog_text_box_lvgl_class = menu_named_class(&lv_obj_class, "dialog-text-box");
const lv_obj_class_t dialog_options_box_lvgl_class = menu_named_class(&lv_obj_class, "dialog-options-box");

Dialog* dialog_alloc(Widget* parent) {
    quor_assert(parent);
    return of(menu_create(&dialog_lvgl_class, &parent->obj));
}

void dialog_free(Dialog* dialog) { widget_free(dialog_get_base(dialog)); }

Widget* dialog_get_base(Dialog* dialog) { return &checked(dialog)->base; }

void dialog_set_text(Dialog* dialog, const char* text) {
    quor_assert(text);
    // The main text must not be NULL, unlike the sub text, where NULL or an empty string hides the
    // label.
    lv_label_set_text(checked(dialog)->text_main, text);
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    checked(dialog);
    const bool shown = text && text[0];
    lv_label_set_text(dialog->text_sub, shown ? text : "");
    show(dialog->text_sub, shown);
}

void dialog_set_options(Dialog* dialog, const char* const* texts, uint32_t count) {
    checked(dialog);
    // At least one option is required, so after this call the group has a focused object for Ok
    // and dialog_get_selected_option.
    quor_assert(texts && count >= 1 && count <= DIALOG_OPTIONS_MAX, "dialog: 1 or 2 options");
    // Deleting an option takes it out of the group too.
    lv_obj_clean(dialog->options_box);
    for(uint32_t i = 0; i < count; i++) {
        quor_assert(texts[i]);
        DialogOption* o = option_of(menu_create(&dialog_option_lvgl_class, dialog->options_box));
        o->index = i;
        lv_label_set_text(o->label, texts[i]);
        // Options are created anew on each call, so colours set earlier are applied again here.
        color_option(dialog, o);
        // LVGL focuses the first object added to an empty group, so option 0 is selected after
        // each call. The focus event can arrive during this call, when the arrow already exists.
        lv_group_add_obj(dialog->group, &o->obj);
    }
}

void dialog_set_option_colors(Dialog* dialog, Color color, Color focused) {
    checked(dialog);
    // Stored before the loop because color_option reads them from the dialog; options set later
    // get the same colours.
    dialog->has_option_colors = true;
    dialog->option_color = color;
    dialog->option_color_focused = focused;
    for(uint32_t i = 0; i < lv_group_get_obj_count(dialog->group); i++)
        color_option(dialog, option_of(lv_group_get_obj_by_index(dialog->group, i)));
}

bool dialog_select_option(Dialog* dialog, uint32_t index) {
    // Options join the group in index order, so the group's index is the option's index. With two
    // options, index 2 finds nothing: the call returns false and the selection stays. Selecting
    // moves the focus without running the callback.
    lv_obj_t* o = lv_group_get_obj_by_index(checked(dialog)->group, index);
    if(o == nullptr) return false;
    lv_group_focus_obj(o);
    return true;
}

uint32_t dialog_get_selected_option(Dialog* dialog) {
    lv_obj_t* focused = lv_group_get_focused(checked(dialog)->group);
    quor_check(focused, "dialog without options");
    return option_of(focused)->index;
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* user_data) {
    checked(dialog);
    quor_assert(callback || user_data == nullptr, "dialog: user data without a callback");
    dialog->callback = callback;
    dialog->user_data = user_data;
}

void dialog_set_icon(Dialog* dialog, const void* source) {
    checked(dialog);
    // NULL only hides the image. A descriptor is kept by pointer, so it has to stay valid until
    // another source replaces it.
    if(source) lv_image_set_src(dialog->icon, source);
    show(dialog->icon, source != nullptr);
}
}
