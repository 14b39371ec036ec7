// VarItemList: a list of named values, each with an inline editor: a
// spinbox (a number with an optional suffix), a timebox (minutes shown as
// hours and minutes), a selector (one of a list of texts) or a switch (On,
// Off). Up and Down move the focus, Ok or Start start editing the focused
// value; while it is edited Up steps it up and Down steps it down, Ok or
// Start end editing, and Back ends editing and calls its change callback.
// Back outside editing is not consumed. Call everything with the GUI lock
// held.
#pragma once

#include "menu_base.h"
#include "overlap_fader.h"

extern "C" {

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

// Editor flags: "∞" in place of the value at either end.
typedef enum : uint8_t {
    VarItemEditorFlagInfiniteAtMin = 1,
    VarItemEditorFlagInfiniteAtMax = 2,
} VarItemEditorFlag;

typedef struct VarItem VarItem;

// After every step of the value, and when editing ends with Back.
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef struct {
    const char* const* text; // the caller's, kept for the item's life
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    lv_obj_t obj; // var-item-editor
    lv_obj_t* arrow_left; // var-item-arrow, disabled at the minimum
    lv_obj_t* text;
    lv_obj_t* arrow_right; // var-item-arrow, disabled at the maximum
    VarItemType type;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint8_t flags; // VarItemEditorFlag bits
    char* suffix; // owned, or NULL
    VarItemSelectorChoices choices;
    VarItemChangeCallback callback; // or NULL
    void* context;
    VarItem* item;
} VarItemEditor;

struct VarItem {
    Widget base; // var-item
    lv_obj_t* cursor; // var-item-cursor
    lv_obj_t* label_box;
    lv_obj_t* label;
    VarItemEditor* editor;
    lv_label_long_mode_t label_long_mode; // by display
    bool do_draw_fader; // by display: the label fades out before the editor
    OverlapFader* fader; // when drawn
    MenuBaseItemAction action; // its position in the list
};

typedef struct {
    MenuBase base;
    VarItemEditor* edited; // or NULL
} VarItemList;

extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;
extern const lv_obj_class_t var_item_label_box_lvgl_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);
void var_item_list_reset(VarItemList* list);
// Items are numbered in the order added; setting the selection ends editing.
bool var_item_list_set_selected_item_index(VarItemList* list, uint32_t index);
uint32_t var_item_list_get_selected_item_index(VarItemList* list);
// The editor being edited, or NULL.
VarItemEditor* var_item_list_get_edited(VarItemList* list);

// New last items. min <= max and step > 0 (fatal otherwise); the value is
// clamped to the range; the suffix (NULL for none) is copied. A callback of
// NULL takes no context.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   int32_t value, const char* suffix, VarItemChangeCallback callback, void* context);
// Minutes.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   int32_t value, VarItemChangeCallback callback, void* context);
// The value is the index of the chosen text (at least one).
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices, uint32_t count,
                                    uint32_t value, const char* suffix, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on, VarItemChangeCallback callback,
                                  void* context);

// Clamped to the range; no change callback.
void var_item_set_value(VarItem* item, int32_t value);
int32_t var_item_get_value(VarItem* item);
void var_item_set_flags(VarItem* item, uint8_t flags);
// The editor's text as shown.
const char* var_item_get_text(VarItem* item);

// One step up (only below the maximum) and down (only above the minimum),
// each calling the change callback; false when at the end already.
bool var_item_editor_increment(VarItemEditor* editor);
bool var_item_editor_decrement(VarItemEditor* editor);
}
