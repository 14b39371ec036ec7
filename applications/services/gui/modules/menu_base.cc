/*
 * Ties an LVGL focus group to key input for a column of items. The group holds the items in the
 * order they were added, and its focus is the list's selection. An item needs its action in its
 * user data before it is added, because the search by index, the selected index and activation
 * read it from there. A key goes to menu_base_group_keys, which moves the focus or asks for
 * activation; menu_base_input then runs the focused item's callback. The scrollbar thumb is worked
 * out from the same group.
 */
#include "menu_base.h"

#include "menu_i.h"

#include <quor/core/check.h>

namespace {

MenuBase* of(lv_obj_t* obj) { return reinterpret_cast<MenuBase*>(obj); }

MenuBase* checked(MenuBase* menu) {
    quor_assert(menu);
    return menu;
}

// Searches the group's own array for the focused object; -1 means that nothing has the focus.
int32_t focused_position(const lv_group_t* group) {
    lv_obj_t* focused = lv_group_get_focused(group);
    if(focused == nullptr) return -1;
    for(uint32_t i = 0; i < group->obj_cnt; i++)
        if(group->objs[i] == focused) return (int32_t)i;
    return -1;
}

MenuBaseItemAction* action_of(lv_obj_t* item) { return static_cast<MenuBaseItemAction*>(lv_obj_get_user_data(item)); }

// A list that snaps shows where the focus is among its items, not how far
// it has scrolled: one item's share of the track, stepped by the focus.
bool draw_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) return false;
    MenuBase* m = of(obj);
    const int32_t items = (int32_t)lv_group_get_obj_count(m->group);
    // Without items there is no share to draw, and the division below needs at least one.
    if(items == 0) return false;
    const lv_part_t part = LV_PART_SCROLLBAR;
    const int32_t track_h = lv_area_get_height(track);
    int32_t thumb_h = track_h / items;
    const int32_t length = lv_obj_get_style_length(obj, part);
    // The share shrinks as items are added, so the style's length serves as the least height.
    if(thumb_h < length) thumb_h = length;
    lv_area_t thumb = *track;
    // With a single item the thumb stays at the top of the track, and items - 1 would be a
    // division by zero.
    if(items >= 2) {
        int32_t focused = focused_position(m->group);
        if(focused < 0) focused = 0;
        // Spreads the free height over items - 1 steps, rounded to the nearest pixel. On a 50 px
        // track 4 items give a 12 px thumb (if the style's length is no larger) and 38 px free:
        // focus 1 lands at (38 + 1) / 3 = 13, focus 3 at 38, so the thumb ends on the track's last
        // row.
        thumb.y1 = track->y1 + (focused * (track_h - thumb_h) + (items - 1) / 2) / (items - 1);
    }
    thumb.y2 = thumb.y1 + thumb_h - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc.radius = lv_obj_get_style_radius(obj, part);
    lv_draw_rect(layer, &dsc, &thumb);
    return true;
}

void menu_base_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuBase* m = of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    m->group = lv_group_create();
    lv_group_set_wrap(m->group, false);
    m->base.is_scrollbar_enabled = true;
}

void menu_base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuBase* m = of(obj);
    // LVGL deletes the children before it runs their parent's destructor, so the items have
    // already left the group here.
    lv_group_delete(m->group);
    m->group = nullptr;
}

void menu_base_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base classes handle the event first; a result other than OK can mean that the object is
    // gone, so nothing more is done with it.
    if(lv_obj_event_base(&menu_base_lvgl_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN) menu_jump_scroll(e);
}

const WidgetClassData menu_base_class_data = {
    .input_callback = nullptr,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = draw_thumb,
};

} // namespace

extern "C" {

const lv_obj_class_t menu_base_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = menu_base_constructor,
    .destructor_cb = menu_base_destructor,
    .event_cb = menu_base_event,
    .user_data = const_cast<WidgetClassData*>(&menu_base_class_data),
    .name = "widget-menu-base",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuBase),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

void menu_base_add_item(MenuBase* menu, lv_obj_t* item) {
    checked(menu);
    quor_assert(item && lv_obj_get_parent(item) == &menu->base.obj);
    quor_assert(action_of(item), "menu item without an action");
    // The first object added is focused at once and gets its focus event here, so an item has to
    // be complete before this call.
    lv_group_add_obj(menu->group, item);
}

void menu_base_reset(MenuBase* menu) {
    checked(menu);
    // Deleting an item takes it out of the group too.
    lv_obj_clean(&menu->base.obj);
    lv_obj_scroll_to_y(&menu->base.obj, 0, LV_ANIM_OFF);
}

uint32_t menu_base_get_item_count(MenuBase* menu) { return lv_group_get_obj_count(checked(menu)->group); }

lv_obj_t* menu_base_get_focused(MenuBase* menu) { return lv_group_get_focused(checked(menu)->group); }

bool menu_base_set_selected_item_index(MenuBase* menu, uint32_t index) {
    checked(menu);
    // Indexes are not checked for duplicates: the first match in the order of adding wins. Without
    // a match the focus stays where it was.
    for(uint32_t i = 0; i < lv_group_get_obj_count(menu->group); i++) {
        lv_obj_t* item = lv_group_get_obj_by_index(menu->group, i);
        if(action_of(item)->index != index) continue;
        lv_group_focus_obj(item);
        return true;
    }
    return false;
}

uint32_t menu_base_get_selected_item_index(MenuBase* menu) {
    lv_obj_t* focused = menu_base_get_focused(menu);
    return focused ? action_of(focused)->index : MENU_BASE_NO_ITEM;
}

MenuBaseKey menu_base_group_keys(lv_group_t* group, const InputEvent* event) {
    quor_assert(group);
    quor_assert(event);
    if(event->type != InputTypeShort) return MenuBaseKeyIgnored;
    switch(event->key) {
    // Up and Down count as moved even at the end of the group, so the key is still consumed there.
    case InputKeyUp: lv_group_focus_next(group); return MenuBaseKeyMoved;
    case InputKeyDown: lv_group_focus_prev(group); return MenuBaseKeyMoved;
    case InputKeyOk:
    case InputKeyStart: return MenuBaseKeyActivate;
    default: return MenuBaseKeyIgnored;
    }
}

bool menu_base_input(Widget* widget, const InputEvent* event) {
    MenuBase* m = reinterpret_cast<MenuBase*>(widget);
    switch(menu_base_group_keys(m->group, event)) {
    case MenuBaseKeyIgnored: return false;
    case MenuBaseKeyMoved: return true;
    case MenuBaseKeyActivate: break;
    }
    lv_obj_t* focused = lv_group_get_focused(m->group);
    if(focused == nullptr) return false;
    // The action is stored inside the item and would go with it, hence the copy.
    const MenuBaseItemAction a = *action_of(focused);
    // The callback may reset or delete the list: nothing of it is used after.
    if(a.callback) a.callback(a.index, a.context);
    return true;
}
}
