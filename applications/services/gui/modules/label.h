// Label: text in a font of the font registry. The widget owns its text;
// the inner toolkit label shows that buffer without a copy.
#pragma once

#include "widget.h"

#include <font_registry/font_registry.h>
#include <quor/core/quor_string.h>

extern "C" {

typedef struct {
    Widget base;
    lv_obj_t* label;
    QuorString* text;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font; // taken from the registry, or NULL
    lv_anim_t long_content_anim_template;
} Label;

typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
} TextAlign;

typedef enum : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

// The toolkit's label long modes, one for one.
typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
} LabelLongContentMode;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
void label_set_text_color(Label* label, Color color);
// Gives the previous font back to the registry and takes `font_path` from it.
void label_set_font(Label* label, const char* font_path);
// One of the display theme's three fonts (not counted by the registry).
void label_set_text_font_size(Label* label, LabelFontSize size);
void label_set_text_align(Label* label, TextAlign align);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_inline_text_color_formatting(Label* label, bool enabled);
void label_set_long_content_mode(Label* label, LabelLongContentMode mode);
void label_set_long_content_anim_speed(Label* label, uint32_t px_per_min);
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms);
}
