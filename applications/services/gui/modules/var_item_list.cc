/*
 * Lists settings whose values are changed in place with the keys. An item consists of a cursor, a
 * label and an editor that holds the value, its limits and its callback. The list's `edited`
 * pointer decides what a key does: while it is NULL, Up and Down move the focus; otherwise they
 * step that editor's value. New items go through add, which creates and fills them, and finish,
 * which shows the value and puts the item into the focus group. Steps by key are reported through
 * the callback, while var_item_set_value and var_item_set_flags just redraw.
 */
#include "var_item_list.h"

#include "menu_i.h"

#include <lvgl_addons/lv_label_ext.h>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {

constexpr const char* kCursor = "\u25B6";
constexpr const char* kArrowLeft = "\u25C0";
constexpr const char* kArrowRight = "\u25B6";
constexpr const char* kInfinity = "\u221E";
constexpr uint32_t kScrollPxPerMin = 1000;
constexpr int32_t kFaderWidth = 6;

// What differs between the displays.
struct DisplayLook {
    lv_label_long_mode_t label_long_mode;
    bool fader;
    int32_t label_box_min_width;
    int32_t text_max_width;
};
constexpr DisplayLook kFrontLook = {LV_LABEL_LONG_MODE_CLIP, true, 28, 30};
constexpr DisplayLook kBackLook = {LV_LABEL_LONG_MODE_DOTS, false, 56, 58};

VarItemList* list_of(lv_obj_t* obj) { return reinterpret_cast<VarItemList*>(obj); }
VarItem* item_of(lv_obj_t* obj) { return reinterpret_cast<VarItem*>(obj); }
VarItemEditor* editor_of(lv_obj_t* obj) { return reinterpret_cast<VarItemEditor*>(obj); }

VarItemList* checked(VarItemList* list) {
    quor_assert(list);
    return list;
}

VarItem* checked(VarItem* item) {
    quor_assert(item);
    return item;
}

// The list an editor's item sits in, or NULL once it is being taken apart.
VarItemList* list_of_editor(VarItemEditor* ed) {
    lv_obj_t* item = lv_obj_get_parent(&ed->obj);
    lv_obj_t* list = item ? lv_obj_get_parent(item) : nullptr;
    // The class check comes before the cast, because `edited` exists only in a VarItemList.
    return list && lv_obj_has_class(list, &var_item_list_lvgl_class) ? list_of(list) : nullptr;
}

// Brings the text and both arrows in line with the value, and has to run after a change of the
// value, the flags or the choices. It does not call the callback.
void refresh(VarItemEditor* ed) {
    lv_obj_t* t = ed->text;
    // The infinity sign takes precedence over the formats of the types: with the flag for the
    // minimum and a range of 0 to 10, the value 0 shows the sign and 1 shows as a number.
    if((ed->flags & VarItemEditorFlagInfiniteAtMin) && ed->value == ed->min) lv_label_set_text(t, kInfinity);
    else if((ed->flags & VarItemEditorFlagInfiniteAtMax) && ed->value == ed->max) lv_label_set_text(t, kInfinity);
    else {
        switch(ed->type) {
        case VarItemTypeSpinbox:
            if(ed->suffix) lv_label_set_text_fmt(t, "%ld %s", (long)ed->value, ed->suffix);
            else lv_label_set_text_fmt(t, "%ld", (long)ed->value);
            break;
        case VarItemTypeTimebox: {
            // Minutes; a negative time keeps its sign in front of the whole.
            const long v = ed->value;
            const long a = v < 0 ? -v : v;
            const char* sign = v < 0 ? "-" : "";
            // 45 shows as "45 m", 120 as "2 h", 65 as "1:05" and -90 as "-1:30". Zero falls into
            // the first case, "0 m".
            if(a < 60) lv_label_set_text_fmt(t, "%s%ld m", sign, a);
            else if(a % 60 == 0) lv_label_set_text_fmt(t, "%s%ld h", sign, a / 60);
            else lv_label_set_text_fmt(t, "%s%ld:%02ld", sign, a / 60, a % 60);
            break;
        }
        case VarItemTypeSelector:
            // The value is used as an array index below, so the choices have to be in place before
            // the first refresh.
            quor_check(ed->value >= 0 && (uint32_t)ed->value < ed->choices.count, "selector value beyond its choices");
            if(ed->suffix) lv_label_set_text_fmt(t, "%s %s", ed->choices.text[ed->value], ed->suffix);
            else lv_label_set_text(t, ed->choices.text[ed->value]);
            break;
        case VarItemTypeSwitch: lv_label_set_text(t, ed->value ? "On" : "Off"); break;
        }
    }
    // An arrow is greyed out by the disabled state when the value cannot go further that way; this
    // also applies while the infinity sign is shown.
    menu_mirror_state(ed->arrow_left, LV_STATE_DISABLED, ed->value <= ed->min);
    menu_mirror_state(ed->arrow_right, LV_STATE_DISABLED, ed->value >= ed->max);
}

// The new value, shown, then reported: the callback may delete the list.
bool step_to(VarItemEditor* ed, int64_t value) {
    // Both callers pass a value between min and max, so narrowing it from 64 bits loses nothing.
    ed->value = (int32_t)value;
    refresh(ed);
    if(ed->callback) ed->callback(ed->item, ed->context);
    return true;
}

// Switches the look of one editor and records it in the list. The list has a single `edited`
// pointer, so an editor must be ended before another one starts.
void set_edited(VarItemList* list, VarItemEditor* ed, bool edited) {
    menu_mirror_state(&ed->obj, LV_STATE_EDITED, edited);
    menu_mirror_state(ed->item->cursor, LV_STATE_EDITED, edited);
    if(edited) {
        lv_label_set_long_mode(ed->text, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        // The label needs its current width before the speed is set, as the speed depends on it.
        lv_obj_update_layout(ed->text);
        lv_label_ext_set_anim_speed(ed->text, kScrollPxPerMin);
    } else {
        lv_label_set_long_mode(ed->text, LV_LABEL_LONG_MODE_CLIP);
    }
    list->edited = edited ? ed : nullptr;
}

// Does nothing when no editor is active, so callers need not check. The value stays as it is and
// the callback does not run.
void end_editing(VarItemList* list) {
    if(list->edited) set_edited(list, list->edited, false);
}

// Replaces menu_base_input, because here Ok starts and ends editing instead of running an item's
// action. Short presses are the only ones consumed.
bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = list_of(&widget->obj);
    if(event->type != InputTypeShort) return false;
    VarItemEditor* ed = list->edited;
    lv_group_t* group = list->base.group;
    switch(event->key) {
    case InputKeyUp:
        // The result is ignored: at the limit the value stays put, but the key is still consumed.
        // Nothing of the list is used after the step, since its callback may have deleted it.
        if(ed) var_item_editor_increment(ed);
        else lv_group_focus_next(group);
        return true;
    case InputKeyDown:
        if(ed) var_item_editor_decrement(ed);
        else lv_group_focus_prev(group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        // A second Ok ends editing without another report, as the steps have already been reported
        // one by one.
        if(ed) {
            end_editing(list);
            return true;
        }
        lv_obj_t* focused = lv_group_get_focused(group);
        if(focused == nullptr) return false;
        set_edited(list, item_of(focused)->editor, true);
        return true;
    }
    case InputKeyBack:
        // Outside editing Back is not consumed, which leaves it to the caller.
        if(ed == nullptr) return false;
        // Editing ends before the callback runs, because the callback may delete the list. Back
        // does not restore the old value; it reports the current one once more.
        end_editing(list);
        if(ed->callback) ed->callback(ed->item, ed->context);
        return true;
    default: return false;
    }
}

void var_item_list_destructor(const lv_obj_class_t*, lv_obj_t* obj) { list_of(obj)->edited = nullptr; }

void var_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItem* item = item_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    menu_style_back_row(obj);
    item->cursor = menu_create_label(&var_item_cursor_lvgl_class, obj, kCursor);
    // The label sits in a box of its own that grows into the free width, while the editor keeps
    // the width of its content.
    item->label_box = menu_create_box(&var_item_label_box_lvgl_class, obj);
    lv_obj_set_size(item->label_box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_grow(item->label_box, 1);
    item->label = menu_create_label(&lv_label_class, item->label_box, "");
    lv_obj_set_width(item->label, lv_pct(100));
    item->editor = editor_of(menu_create(&var_item_editor_lvgl_class, obj));
    // Set after the editor's constructor has run, so that constructor cannot use `item`.
    item->editor->item = item;
    item->label_long_mode = LV_LABEL_LONG_MODE_CLIP;
    lv_obj_set_user_data(obj, &item->action);
}

void editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* ed = editor_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    // The flex row places children in the order they are created: left arrow, text, right arrow.
    ed->arrow_left = menu_create_label(&var_item_arrow_lvgl_class, obj, kArrowLeft);
    ed->text = menu_create_label(&lv_label_class, obj, "");
    lv_label_set_long_mode(ed->text, LV_LABEL_LONG_MODE_CLIP);
    ed->arrow_right = menu_create_label(&var_item_arrow_lvgl_class, obj, kArrowRight);
}

void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* ed = editor_of(obj);
    VarItemList* list = list_of_editor(ed);
    // Without this the list would keep a pointer to a deleted editor, and the next key would use
    // it.
    if(list && list->edited == ed) list->edited = nullptr;
    // The suffix is the editor's own copy, made in add. The arrows and the text are child objects
    // that LVGL deletes.
    quor_free(ed->suffix);
    ed->suffix = nullptr;
}

// Applies one display's look to an item. Running it again sets the same styles anew.
void style(VarItem* item, const DisplayLook& look) {
    item->label_long_mode = look.label_long_mode;
    item->do_draw_fader = look.fader;
    lv_label_set_long_mode(item->label, look.label_long_mode);
    lv_obj_set_style_min_width(item->label_box, look.label_box_min_width, LV_PART_MAIN);
    lv_obj_set_style_max_width(item->editor->text, look.text_max_width, LV_PART_MAIN);
    // LVGL hands out new objects zeroed, so the pointer is NULL until the first call, and a
    // repeated call creates no second fader.
    if(look.fader && item->fader == nullptr) {
        // The fader becomes a later child than the label box, so it is drawn over the end of the
        // label.
        item->fader = overlap_fader_alloc(&item->base);
        widget_set_size(&item->fader->base, kFaderWidth, lv_pct(100));
        // The editor begins with its object, as every widget does.
        overlap_fader_align_to(item->fader, reinterpret_cast<Widget*>(item->editor), OverlapFaderSideLeft);
    }
}

void style_front(const lv_obj_class_t*, Widget* w) { style(item_of(&w->obj), kFrontLook); }
void style_back(const lv_obj_class_t*, Widget* w) { style(item_of(&w->obj), kBackLook); }

const WidgetClassData list_class_data = {
    .input_callback = var_item_list_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

// The front style comes first in the pair and the back style second.
const WidgetClassData item_class_data = {
    .input_callback = nullptr,
    .style_callbacks = {style_front, style_back},
    .draw_scrollbar_thumb = nullptr,
};

void var_item_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&var_item_lvgl_class, e) != LV_RESULT_OK) return;
    VarItem* item = item_of(lv_event_get_current_target_obj(e));
    const lv_event_code_t code = lv_event_get_code(e);
    // The cursor is a child and does not get the item's focused state from LVGL, so it is passed
    // on in both directions.
    if(code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED)
        menu_mirror_state(item->cursor, LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
}

// Creates an item and fills in its editor, but neither shows the value nor adds the item to the
// group. This leaves var_item_list_add_selector room to set the choices before finish needs them.
VarItem* add(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, int32_t step,
             int32_t value, const char* suffix, VarItemChangeCallback callback, void* context) {
    checked(list);
    quor_assert(label);
    quor_assert(min <= max, "var item: min above max");
    // The step is a divisor in var_item_editor_increment and var_item_editor_decrement, so zero is
    // ruled out here.
    quor_assert(step > 0, "var item: step not positive");
    quor_assert(callback || context == nullptr, "var item: a context without a callback");
    // The number of items already in the group becomes the new item's index: the third item gets
    // 2. A reset empties the group, so counting starts again at 0.
    const uint32_t position = menu_base_get_item_count(&list->base);
    VarItem* item = item_of(menu_create(&var_item_lvgl_class, &list->base.base.obj));
    lv_label_set_text(item->label, label);
    VarItemEditor* ed = item->editor;
    ed->type = type;
    ed->min = min;
    ed->max = max;
    ed->step = step;
    // A start value outside the limits is pulled to the nearer one: with limits 0 and 10, 15
    // becomes 10. A value between two steps is kept.
    ed->value = value < min ? min : (value > max ? max : value);
    ed->suffix = suffix ? quor_strdup(suffix) : nullptr;
    ed->callback = callback;
    ed->context = context;
    // The action carries the index for selection by the base; its callback stays NULL since Ok
    // opens the editor.
    item->action = {position, nullptr, nullptr};
    return item;
}

VarItem* finish(VarItemList* list, VarItem* item) {
    // The text is set before the item joins the group, where a first item is focused at once.
    refresh(item->editor);
    menu_base_add_item(&list->base, &item->base.obj);
    return item;
}

} // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = var_item_list_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&list_class_data),
    .name = "widget-var-item-list",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t var_item_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = var_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = var_item_event,
    .user_data = const_cast<WidgetClassData*>(&item_class_data),
    .name = "var-item",
    .width_def = lv_pct(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t var_item_editor_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = editor_constructor,
    .destructor_cb = editor_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t var_item_cursor_lvgl_class = menu_named_class(&lv_label_class, "var-item-cursor");
const lv_obj_class_t var_item_arrow_lvgl_class = menu_named_class(&lv_label_class, "var-item-arrow");
const lv_obj_class_t var_item_label_box_lvgl_class = menu_named_class(&lv_obj_class, "var-item-label-box");

VarItemList* var_item_list_alloc(Widget* parent) {
    quor_assert(parent);
    return list_of(menu_create(&var_item_list_lvgl_class, &parent->obj));
}

void var_item_list_free(VarItemList* list) { widget_free(var_item_list_get_base(list)); }

Widget* var_item_list_get_base(VarItemList* list) { return &checked(list)->base.base; }

void var_item_list_reset(VarItemList* list) {
    checked(list);
    // Ends editing while the editor still exists, as the next call deletes the items.
    end_editing(list);
    menu_base_reset(&list->base);
}

bool var_item_list_set_selected_item_index(VarItemList* list, uint32_t index) {
    checked(list);
    // Otherwise the keys would go on changing the old item while another one has the focus.
    // Editing ends even if `index` is not found.
    end_editing(list);
    return menu_base_set_selected_item_index(&list->base, index);
}

uint32_t var_item_list_get_selected_item_index(VarItemList* list) {
    return menu_base_get_selected_item_index(&checked(list)->base);
}

VarItemEditor* var_item_list_get_edited(VarItemList* list) { return checked(list)->edited; }

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   int32_t value, const char* suffix, VarItemChangeCallback callback, void* context) {
    return finish(list, add(list, label, VarItemTypeSpinbox, min, max, step, value, suffix, callback, context));
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   int32_t value, VarItemChangeCallback callback, void* context) {
    return finish(list, add(list, label, VarItemTypeTimebox, min, max, step, value, nullptr, callback, context));
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices, uint32_t count,
                                    uint32_t value, const char* suffix, VarItemChangeCallback callback, void* context) {
    // The last position has to fit into the editor's signed 32-bit value, which limits the count.
    quor_assert(choices && count > 0 && count <= (uint32_t)INT32_MAX, "selector without choices");
    for(uint32_t i = 0; i < count; i++) quor_assert(choices[i]);
    // A position past the end selects the last choice: with 3 choices, 7 becomes 2.
    if(value >= count) value = count - 1;
    VarItem* item =
        add(list, label, VarItemTypeSelector, 0, (int32_t)(count - 1), 1, (int32_t)value, suffix, callback, context);
    // Unlike the suffix, the choices are not copied here, so the array and its strings must
    // outlive the item.
    item->editor->choices = {choices, count};
    return finish(list, item);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on, VarItemChangeCallback callback,
                                  void* context) {
    // A switch is a range from 0 to 1 with step 1: while it is edited, Up turns it on and Down
    // turns it off.
    return finish(list, add(list, label, VarItemTypeSwitch, 0, 1, 1, on ? 1 : 0, nullptr, callback, context));
}

// Clamps to the limits but does not round to a step, and does not run the callback, so a callback
// may call it without recursion.
void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* ed = checked(item)->editor;
    ed->value = value < ed->min ? ed->min : (value > ed->max ? ed->max : value);
    refresh(ed);
}

int32_t var_item_get_value(VarItem* item) { return checked(item)->editor->value; }

// Replaces the whole set of flags rather than adding to it, then redraws, since the shown text may
// turn into the infinity sign or back.
void var_item_set_flags(VarItem* item, uint8_t flags) {
    VarItemEditor* ed = checked(item)->editor;
    ed->flags = flags;
    refresh(ed);
}

// The pointer belongs to the label: the next refresh or the deletion of the item can make it
// invalid.
const char* var_item_get_text(VarItem* item) { return lv_label_get_text(checked(item)->editor->text); }

bool var_item_editor_increment(VarItemEditor* ed) {
    quor_assert(ed);
    // At the maximum the callback does not run, and false tells the caller that nothing changed.
    if(ed->value >= ed->max) return false;
    // Onto the next multiple of the step from the minimum, never past the
    // maximum (which need not be such a multiple).
    const int64_t v = (int64_t)ed->min + (int64_t)ed->step * (((int64_t)ed->value - ed->min) / ed->step + 1);
    return step_to(ed, v > ed->max ? ed->max : v);
}

bool var_item_editor_decrement(VarItemEditor* ed) {
    quor_assert(ed);
    if(ed->value <= ed->min) return false;
    // Goes to the nearest step below the value; the extra -1 makes a value already on a step move
    // down a full one. With min 0 and step 4, 10 gives 9 / 4 = 2 and so 8, then 7 / 4 = 1 gives 4.
    // The value is above min here, so the quotient is at least 0 and the result cannot fall below
    // min.
    return step_to(ed, (int64_t)ed->min + (int64_t)ed->step * (((int64_t)ed->value - ed->min - 1) / ed->step));
}
}
