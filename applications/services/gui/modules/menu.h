// Menu: a list of items with an icon (an image or an animation), a label, a
// sub-label and an arrow. Up focuses the next item, Down the previous one,
// Ok or Start runs the focused item's callback with its index. The focused
// item's icon, animation, sub-label and arrow take the focused look, and
// its animation plays while it has the focus. Call everything with the GUI
// lock held.
#pragma once

#include "anim_player.h"
#include "menu_base.h"

extern "C" {

typedef MenuBase Menu;

typedef struct {
    lv_obj_t obj; // menu-item
    lv_obj_t* icon; // menu-icon, hidden until set
    AnimPlayer* icon_animated; // menu-icon-animated, hidden until set
    lv_obj_t* label;
    lv_obj_t* sub_label; // menu-sublabel, hidden until set
    lv_obj_t* arrow; // menu-arrow, hidden until shown
    MenuBaseItemAction action; // index, callback, context
} MenuItem;

extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_icon_animated_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
// A new last item; `callback` may be NULL (and then takes no context).
MenuItem* menu_add_item(Menu* menu, const char* label, uint32_t index, MenuBaseItemCallback callback, void* context);
void menu_reset(Menu* menu);
// False when no item has `index`.
bool menu_set_selected_item_index(Menu* menu, uint32_t index);
// MENU_BASE_NO_ITEM for an empty menu.
uint32_t menu_get_selected_item_index(Menu* menu);

// An image descriptor or an image file path; NULL hides the icon.
void menu_item_set_icon(MenuItem* item, const void* source);
// An animation file played while the item has the focus; NULL hides it.
// False when the file does not load (the error icon is shown).
bool menu_item_set_icon_animated(MenuItem* item, const char* anim_path);
// NULL hides the sub-label.
void menu_item_set_sub_label(MenuItem* item, const char* text);
void menu_item_set_arrow_visible(MenuItem* item, bool visible);
}
