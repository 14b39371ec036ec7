// Widget: the base class of every view element, a toolkit class derived
// from the base object with a table of per-class hooks (input, styling per
// display, the scrollbar thumb) on the class's user data. Every module is a
// class whose base chain reaches widget_lvgl_class, so a module's handle is
// the widget itself. Call everything with the GUI lock held.
#pragma once

#include "../gui.h"
#include "../input.h"

#include <lvgl.h>

#include <cstdint>

extern "C" {

struct Widget {
    lv_obj_t obj;
    bool is_scrollbar_enabled;
};

typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(const lv_obj_class_t* lvgl_class, Widget* widget);
typedef bool (*WidgetDrawScrollbarThumbCallback)(lv_obj_t* object, lv_layer_t* layer, const lv_area_t* track_area);

typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax];
    WidgetDrawScrollbarThumbCallback draw_scrollbar_thumb;
} WidgetClassData;

typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
} WidgetBlendMode;

// Blue, green, red, alpha in memory: as a little-endian word 0xAARRGGBB.
typedef struct {
    uint8_t b, g, r, a;
} Color;

static_assert(sizeof(Color) == 4, "four bytes");

static inline Color color_from_word(uint32_t argb) {
    Color c;
    c.b = (uint8_t)argb;
    c.g = (uint8_t)(argb >> 8);
    c.r = (uint8_t)(argb >> 16);
    c.a = (uint8_t)(argb >> 24);
    return c;
}

extern const lv_obj_class_t widget_lvgl_class;

Widget* widget_alloc(Widget* parent);
void widget_free(Widget* instance);

void widget_set_width(Widget* instance, int32_t width);
void widget_set_height(Widget* instance, int32_t height);
void widget_set_size(Widget* instance, int32_t width, int32_t height);
void widget_set_size_content(Widget* instance);
void widget_set_width_content(Widget* instance);
void widget_set_height_content(Widget* instance);
void widget_set_max_width(Widget* instance, int32_t width);
void widget_set_max_height(Widget* instance, int32_t height);
void widget_set_max_size(Widget* instance, int32_t width, int32_t height);
int32_t widget_get_width(Widget* instance);
int32_t widget_get_height(Widget* instance);
int32_t widget_get_max_width(Widget* instance);
int32_t widget_get_max_height(Widget* instance);
void widget_set_pos(Widget* instance, int32_t x, int32_t y);
void widget_set_pos_x(Widget* instance, int32_t x);
void widget_set_pos_y(Widget* instance, int32_t y);
void widget_set_align(Widget* instance, Align align);
// Left, horizontal centre, right (bits 0-2) and top, vertical centre,
// bottom (bits 3-5); one of each group, or none for the start.
void widget_align_to_bitmask(Widget* instance, uint8_t align_bitmask);
void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_ignore_layout(Widget* instance, bool ignore);
bool widget_does_ignore_layout(Widget* instance);
void widget_set_visible(Widget* instance, bool visible);
bool widget_is_visible(Widget* instance);
void widget_move_to_foreground(Widget* instance);
void widget_move_to_background(Widget* instance);
void widget_set_background_color(Widget* instance, Color color);
void widget_set_opacity(Widget* instance, uint8_t opacity);
void widget_set_blend_mode(Widget* instance, WidgetBlendMode mode);
WidgetBlendMode widget_get_blend_mode(Widget* instance);
void widget_set_context(Widget* instance, void* context);
void* widget_get_context(Widget* instance);
void widget_set_scrollbar_enabled(Widget* instance, bool enabled);

// Input routing: false at once when hidden; the own class's hook, then
// every widget child (all of them), then the default scrolling.
bool widget_input(Widget* instance, const InputEvent* event);
// Per-display styling: the first class from `lvgl_class`'s base (or the
// instance's own class when NULL) toward the base object whose hooks style
// this display gets called.
void widget_style(const lv_obj_class_t* lvgl_class, Widget* instance);

// Whether `object` is a Widget (its class chain reaches the widget class).
bool widget_is_widget(const lv_obj_t* object);
}
