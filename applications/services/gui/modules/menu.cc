/*
 * Builds a list menu from item rows and leaves input, selection and the list of items to the
 * shared menu base. A row holds an icon, an animated icon, a label, a sub label and an arrow, all
 * created up front; the optional ones start hidden and the item setters show them. Adding an item
 * fills in its action before handing the row to the base. Focus events on a row then restyle its
 * parts and start or pause its animation.
 */
#include "menu.h"

#include "menu_i.h"

#include <quor/core/check.h>

namespace {

// The arrow of an item that leads somewhere.
constexpr const char* kArrow = "\u203A";

MenuItem* item_of(lv_obj_t* obj) { return reinterpret_cast<MenuItem*>(obj); }

MenuItem* checked(MenuItem* item) {
    quor_assert(item);
    return item;
}

Menu* checked(Menu* menu) {
    quor_assert(menu);
    return menu;
}

void show(lv_obj_t* obj, bool visible) { lv_obj_update_flag(obj, LV_OBJ_FLAG_HIDDEN, !visible); }

// LVGL does not pass an object's focused state on to its children by default, so it is copied to
// the parts one by one. The main label is left out.
void set_focused_look(MenuItem* item, bool focused) {
    menu_mirror_state(item->icon, LV_STATE_FOCUSED, focused);
    menu_mirror_state(&item->icon_animated->base.obj, LV_STATE_FOCUSED, focused);
    menu_mirror_state(item->sub_label, LV_STATE_FOCUSED, focused);
    menu_mirror_state(item->arrow, LV_STATE_FOCUSED, focused);
    if(focused) anim_player_start(item->icon_animated);
    else anim_player_pause(item->icon_animated);
}

// Creation order is the order on screen, from left to right. Hidden children take no space in a
// flex row, so a plain item is just its label.
void menu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = item_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    item->icon = menu_create(&menu_icon_lvgl_class, obj);
    show(item->icon, false);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(menu_create(&menu_icon_animated_lvgl_class, obj));
    show(&item->icon_animated->base.obj, false);
    item->label = menu_create_label(&lv_label_class, obj, "");
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_DOTS);
    // The label takes all the width the other parts leave, which pushes the sub label and the
    // arrow to the right edge; text that does not fit ends in dots.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = menu_create_label(&menu_sublabel_lvgl_class, obj, "");
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_MODE_DOTS);
    show(item->sub_label, false);
    item->arrow = menu_create_label(&menu_arrow_lvgl_class, obj, kArrow);
    show(item->arrow, false);
    // Lets code that has just the LVGL object reach the action. The pointer leads into the item
    // itself, so it stays valid as long as the item does, and the user data of an item must not be
    // used for anything else.
    lv_obj_set_user_data(obj, &item->action);
}

void menu_item_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result but OK means the object may no longer be
    // usable, so nothing more is done with it.
    if(lv_obj_event_base(&menu_item_lvgl_class, e) != LV_RESULT_OK) return;
    MenuItem* item = item_of(lv_event_get_current_target_obj(e));
    switch(lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED: set_focused_look(item, true); break;
    case LV_EVENT_DEFOCUSED: set_focused_look(item, false); break;
    default: break;
    }
}

const WidgetClassData menu_class_data = {
    .input_callback = menu_base_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

extern "C" {

// A menu adds no fields of its own to MenuBase, hence the instance size. Its input handler is
// reached through the class's user data.
const lv_obj_class_t menu_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&menu_class_data),
    .name = "widget-menu",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuBase),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t menu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = menu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_item_event,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = lv_pct(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// These four take their behaviour from the base class given; a class of their own lets styling
// tell them apart from ordinary images and labels.
const lv_obj_class_t menu_icon_lvgl_class = menu_named_class(&lv_image_class, "menu-icon");
const lv_obj_class_t menu_icon_animated_lvgl_class = menu_named_class(&anim_player_lvgl_class, "menu-icon-animated");
const lv_obj_class_t menu_sublabel_lvgl_class = menu_named_class(&lv_label_class, "menu-sublabel");
const lv_obj_class_t menu_arrow_lvgl_class = menu_named_class(&lv_label_class, "menu-arrow");

Menu* menu_alloc(Widget* parent) {
    quor_assert(parent);
    return reinterpret_cast<Menu*>(menu_create(&menu_lvgl_class, &parent->obj));
}

void menu_free(Menu* menu) { widget_free(menu_get_base(menu)); }

Widget* menu_get_base(Menu* menu) { return &checked(menu)->base; }

// The index is the caller's own number for the item and is stored unchecked, so duplicates are not
// caught here. LVGL copies the label text, so the caller's string need not outlive the call.
MenuItem* menu_add_item(Menu* menu, const char* label, uint32_t index, MenuBaseItemCallback callback, void* context) {
    checked(menu);
    quor_assert(label);
    quor_assert(callback || context == nullptr, "menu: a context without a callback");
    MenuItem* item = item_of(menu_create(&menu_item_lvgl_class, &menu->base.obj));
    lv_label_set_text(item->label, label);
    // Set before the base gets the item, so the base never sees a row with an empty action.
    item->action = {index, callback, context};
    menu_base_add_item(menu, &item->obj);
    return item;
}

void menu_reset(Menu* menu) { menu_base_reset(checked(menu)); }

bool menu_set_selected_item_index(Menu* menu, uint32_t index) { return menu_base_set_selected_item_index(menu, index); }

uint32_t menu_get_selected_item_index(Menu* menu) { return menu_base_get_selected_item_index(menu); }

// Null just hides the icon and leaves the old source in place. The animated icon is a separate
// part, so setting one does not hide the other.
void menu_item_set_icon(MenuItem* item, const void* source) {
    checked(item);
    if(source) lv_image_set_src(item->icon, source);
    show(item->icon, source != nullptr);
}

bool menu_item_set_icon_animated(MenuItem* item, const char* anim_path) {
    checked(item);
    AnimPlayer* player = item->icon_animated;
    show(&player->base.obj, anim_path != nullptr);
    const bool loaded = anim_player_set_source(player, anim_path);
    // It plays only while its item has the focus.
    if(loaded && !lv_obj_has_state(&item->obj, LV_STATE_FOCUSED)) anim_player_pause(player);
    return loaded;
}

// Null hides the sub label, while an empty string leaves it visible with no text.
void menu_item_set_sub_label(MenuItem* item, const char* text) {
    checked(item);
    if(text) lv_label_set_text(item->sub_label, text);
    show(item->sub_label, text != nullptr);
}

void menu_item_set_arrow_visible(MenuItem* item, bool visible) { show(checked(item)->arrow, visible); }
}
