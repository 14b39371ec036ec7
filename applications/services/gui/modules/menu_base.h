// MenuBase: the shared base of the key-driven lists (menu, submenu, value
// list). It lays its items out in a column, keeps them in a focus group of
// its own (no wrap-around: the focus stops at either end), makes every
// scroll jump rather than glide, and draws its scrollbar thumb by the
// focused item rather than by the scroll position. Call everything with the
// GUI lock held.
#pragma once

#include "widget.h"

extern "C" {

typedef struct {
    Widget base;
    lv_group_t* group; // owned
} MenuBase;

// Ok/Start on an item.
typedef void (*MenuBaseItemCallback)(uint32_t index, void* context);

// What an item of any list runs on Ok/Start, and its index there. Each
// item keeps one and points its user data at it.
typedef struct {
    uint32_t index;
    MenuBaseItemCallback callback; // or NULL
    void* context;
} MenuBaseItemAction;

// No item: an empty list's selection.
#define MENU_BASE_NO_ITEM UINT32_MAX

extern const lv_obj_class_t menu_base_lvgl_class;

// Adds `item` (a child of the list with its action in its user data) to the
// group; the first item gets the focus.
void menu_base_add_item(MenuBase* menu, lv_obj_t* item);
// Deletes every item.
void menu_base_reset(MenuBase* menu);
uint32_t menu_base_get_item_count(MenuBase* menu);
// The focused item, or NULL.
lv_obj_t* menu_base_get_focused(MenuBase* menu);
// Focuses the item whose action has `index`; false when there is none.
bool menu_base_set_selected_item_index(MenuBase* menu, uint32_t index);
// The focused item's index, or MENU_BASE_NO_ITEM.
uint32_t menu_base_get_selected_item_index(MenuBase* menu);

typedef enum : uint8_t {
    MenuBaseKeyIgnored = 0, // not a key of the lists: not consumed
    MenuBaseKeyMoved = 1, // Up or Down, the focus moved as far as it could
    MenuBaseKeyActivate = 2, // Ok or Start
} MenuBaseKey;

// The keys every list and the dialog share (short presses only): Up
// focuses the group's next object, Down the previous one.
MenuBaseKey menu_base_group_keys(lv_group_t* group, const InputEvent* event);
// menu_base_group_keys on the list, and Ok/Start runs the focused item's
// action; an empty list consumes nothing.
bool menu_base_input(Widget* widget, const InputEvent* event);
}
