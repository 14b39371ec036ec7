// FlexLayout: a full-size flex container whose new children fill its cross
// axis (the full width of a column, the full height of a row).
#pragma once

#include "widget.h"

extern "C" {

typedef Widget FlexLayout;

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

extern const lv_obj_class_t flex_layout_lvgl_class;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// `cross` must be Start, End or Center.
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross);
// Only for a child of this layout; any other object is left alone.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
void flex_layout_set_wrap(FlexLayout* layout, bool wrap);
void flex_layout_set_reverse(FlexLayout* layout, bool reverse);
}
