// Image: a compiled-in image descriptor or an image file (".image", the
// toolkit's binary image format, read through the storage service). A
// source that cannot be shown shows the 9 x 9 error icon instead.
#pragma once

#include "widget.h"

extern "C" {

typedef struct {
    Widget base;
    lv_obj_t* image;
    lv_image_dsc_t* raw_source_dsc; // owned, for raw pixel sources
    uint8_t* raw_source_buffer; // owned
} Image;

typedef enum : uint8_t {
    ImageColorFormatL8 = 0,
    ImageColorFormatLA88 = 1,
    ImageColorFormatBGR888 = 2,
    ImageColorFormatBGRA8888 = 3,
} ImageColorFormat;

extern const lv_obj_class_t image_lvgl_class;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
// A path (text starting with a printable character) or an image
// descriptor. False, with the error icon shown, when it cannot be shown.
bool image_set_source(Image* image, const void* source);
// The same; files are decoded afresh rather than kept with the object.
bool image_set_source_no_cache(Image* image, const void* source);
// A copy of `width` x `height` pixels of `format` (rows without padding).
bool image_set_source_raw(Image* image, const uint8_t* pixels, uint16_t width, uint16_t height, ImageColorFormat format);
void image_set_opacity(Image* image, uint8_t opacity);
}
