// Submenu: a list of text items with a cursor before the focused one and an
// optional auxiliary text at the right edge. The focused item's text scrolls
// round when it is too long; the others are clipped. Keys as the menu's:
// Up the next item, Down the previous one, Ok or Start the focused item's
// callback. Call everything with the GUI lock held.
#pragma once

#include "menu_base.h"

extern "C" {

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

typedef struct {
    MenuBase base;
    lv_anim_t item_anim_template; // the scrolling of the items' texts
} Submenu;

typedef struct {
    lv_obj_t obj; // submenu-item
    lv_obj_t* cursor; // submenu-cursor
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label; // at the right edge, outside the layout
    MenuBaseItemAction action; // index, callback, context
    bool awaits_lazy_setup; // the scrolling speed is set at the first focus
} SubmenuItem;

extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
// A new last item; `callback` may be NULL (and then takes no context).
SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                              void* context);
// NULL clears it.
void submenu_item_set_auxiliary_text(SubmenuItem* item, const char* text);
void submenu_reset(Submenu* submenu);
// False when no item has `index`.
bool submenu_set_selected_item_index(Submenu* submenu, uint32_t index);
// MENU_BASE_NO_ITEM for an empty submenu.
uint32_t submenu_get_selected_item_index(Submenu* submenu);
}
