/*
 * Builds rows of text on top of MenuBase, which handles the keys, the focus group and the
 * selection. A new row is created under the submenu, filled with its text and action, and then put
 * into the group, where the first one gets the focus immediately. Focus events switch a row
 * between clipped and scrolling text and pass the focused state on to its cursor. The rows share
 * one animation template stored in the submenu, so they can only be created under a constructed
 * Submenu.
 */
#include "submenu.h"

#include "menu_i.h"

#include <lvgl_addons/lv_label_ext.h>
#include <quor/core/check.h>

namespace {

constexpr const char* kCursor = "\u25B6";
constexpr uint32_t kScrollPxPerMin = 1000;

SubmenuItem* item_of(lv_obj_t* obj) { return reinterpret_cast<SubmenuItem*>(obj); }

Submenu* checked(Submenu* submenu) {
    quor_assert(submenu);
    return submenu;
}

SubmenuItem* checked(SubmenuItem* item) {
    quor_assert(item);
    return item;
}

// LVGL sets the focused state on the row itself, not on its children, so the cursor is given it
// here for its style to change.
void set_focused_look(SubmenuItem* item, bool focused) {
    menu_mirror_state(item->cursor, LV_STATE_FOCUSED, focused);
    if(!focused) {
        lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_MODE_CLIP);
        return;
    }
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    // Done once per item, which spares rows that are never focused a layout pass.
    if(item->awaits_lazy_setup) {
        // The speed depends on the label's width, known once it is laid out.
        lv_obj_update_layout(item->primary_label);
        lv_label_ext_set_anim_speed(item->primary_label, kScrollPxPerMin);
        item->awaits_lazy_setup = false;
    }
}

void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* s = reinterpret_cast<Submenu*>(obj);
    lv_anim_init(&s->item_anim_template);
    // The times are in milliseconds: a text rests for one second before it starts to scroll and
    // for two and a half between rounds.
    lv_anim_set_delay(&s->item_anim_template, 1000);
    lv_anim_set_repeat_delay(&s->item_anim_template, 2500);
    lv_anim_set_repeat_count(&s->item_anim_template, LV_ANIM_REPEAT_INFINITE);
}

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = item_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    menu_style_back_row(obj);
    item->cursor = menu_create_label(&submenu_cursor_lvgl_class, obj, kCursor);
    item->primary_label = menu_create_label(&lv_label_class, obj, "");
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_MODE_CLIP);
    // The text takes the width that the cursor leaves over.
    lv_obj_set_flex_grow(item->primary_label, 1);
    // The submenu is the item's parent from the start.
    Submenu* s = reinterpret_cast<Submenu*>(lv_obj_get_parent(obj));
    // The style stores a pointer to the template, not a copy. That holds because LVGL deletes the
    // items before their submenu is freed.
    lv_obj_set_style_anim(item->primary_label, &s->item_anim_template, LV_PART_MAIN);
    item->auxiliary_label = menu_create_label(&lv_label_class, obj, "");
    // Outside the flex row this label takes no width from the primary one, so
    // submenu_item_set_auxiliary_text has to reserve the room itself.
    lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(item->auxiliary_label, LV_ALIGN_RIGHT_MID);
    item->awaits_lazy_setup = true;
    // menu_base_add_item asserts on this pointer. The action is part of the item, so the address
    // stays good for the item's whole life.
    lv_obj_set_user_data(obj, &item->action);
}

void submenu_item_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class goes first; after a result other than OK the item may no longer exist.
    if(lv_obj_event_base(&submenu_item_lvgl_class, e) != LV_RESULT_OK) return;
    SubmenuItem* item = item_of(lv_event_get_current_target_obj(e));
    switch(lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED: set_focused_look(item, true); break;
    case LV_EVENT_DEFOCUSED: set_focused_look(item, false); break;
    default: break;
    }
}

// The submenu has no keys of its own: the shared handler moves the focus and runs the actions.
const WidgetClassData submenu_class_data = {
    .input_callback = menu_base_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&submenu_class_data),
    .name = "widget-submenu",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = lv_pct(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_cursor_lvgl_class = menu_named_class(&lv_label_class, "submenu-cursor");

Submenu* submenu_alloc(Widget* parent) {
    quor_assert(parent);
    return reinterpret_cast<Submenu*>(menu_create(&submenu_lvgl_class, &parent->obj));
}

void submenu_free(Submenu* submenu) { widget_free(submenu_get_base(submenu)); }

Widget* submenu_get_base(Submenu* submenu) { return &checked(submenu)->base.base; }

SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                              void* context) {
    checked(submenu);
    quor_assert(label);
    quor_assert(callback || context == nullptr, "submenu: a context without a callback");
    // Creating the object runs submenu_item_constructor, so the labels exist from here on.
    SubmenuItem* item = item_of(menu_create(&submenu_item_lvgl_class, &submenu->base.base.obj));
    // Text and action are set before the item joins the group: a first item is focused inside that
    // call, and its scrolling is then set up from the width of the laid out label.
    lv_label_set_text(item->primary_label, label);
    item->action = {index, callback, context};
    menu_base_add_item(&submenu->base, &item->obj);
    return item;
}

void submenu_item_set_auxiliary_text(SubmenuItem* item, const char* text) {
    checked(item);
    lv_label_set_text(item->auxiliary_label, text ? text : "");
    // The primary text stops short of it.
    int32_t room = 0;
    // NULL and an empty text both leave the room at 0, which gives the primary text its full width
    // back.
    if(text && text[0]) {
        // The width still belongs to the old text until a layout pass has run. A new width of 20
        // px then reserves 22, with 2 px as the gap.
        lv_obj_update_layout(item->auxiliary_label);
        room = lv_obj_get_width(item->auxiliary_label) + 2;
    }
    lv_obj_set_style_margin_right(item->primary_label, room, LV_PART_MAIN);
}

void submenu_reset(Submenu* submenu) { menu_base_reset(&checked(submenu)->base); }

// The indexes are those the caller gave when adding, not positions in the list.
bool submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    return menu_base_set_selected_item_index(&checked(submenu)->base, index);
}

uint32_t submenu_get_selected_item_index(Submenu* submenu) {
    return menu_base_get_selected_item_index(&checked(submenu)->base);
}
}
