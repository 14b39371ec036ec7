/*
 * Wraps one LVGL image in a widget and switches it between a caller's descriptor or file path and
 * a private copy of raw pixels. The widget owns just the raw copy; other sources go to LVGL as
 * they are. A change of source detaches the inner image, frees the old copy, sets the new source
 * and reads it back to learn whether LVGL took it.
 */
#include "image.h"

#include "builtin_images.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

#include <cstring>

namespace {

Image* of(lv_obj_t* obj) { return reinterpret_cast<Image*>(obj); }

// Nulling both pointers lets a later source change or the destructor run this again without a
// double free. The inner image must have let go of the raw descriptor first.
void release_raw(Image* img) {
    quor_free(img->raw_source_dsc);
    quor_free(img->raw_source_buffer);
    img->raw_source_dsc = nullptr;
    img->raw_source_buffer = nullptr;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Image* img = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    img->image = lv_image_create(obj);
}

// LVGL deletes children before it runs this destructor, so the inner image is gone by the time its
// pixels are freed.
void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) { release_raw(of(obj)); }

Image* checked(Image* image) {
    quor_assert(image);
    return image;
}

bool show(Image* image, const void* source) {
    lv_image_set_src(image->image, nullptr);
    release_raw(image);
    lv_image_set_src(image->image, source);
    // The source was cleared above, so a non-null value here can only be the new one, not a
    // leftover.
    if(lv_image_get_src(image->image) != nullptr) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

} // namespace

extern "C" {

const lv_obj_class_t image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Image* image_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&image_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return of(obj);
}

void image_free(Image* image) { widget_free(image_get_base(image)); }

Widget* image_get_base(Image* image) { return &checked(image)->base; }

bool image_set_source(Image* image, const void* source) {
    checked(image);
    quor_assert(source);
    return show(image, source);
}

bool image_set_source_no_cache(Image* image, const void* source) {
    // The toolkit keeps a file's pixels only while the object shows it;
    // there is no cache beyond that to bypass.
    return image_set_source(image, source);
}

bool image_set_source_raw(Image* image, const uint8_t* pixels, uint16_t width, uint16_t height, ImageColorFormat format) {
    checked(image);
    quor_assert(pixels);
    // Indexed by ImageColorFormat, so the rows must stay in the order of that enum.
    static const struct {
        lv_color_format_t cf;
        uint8_t bytes;
    } formats[] = {{LV_COLOR_FORMAT_L8, 1}, {LV_COLOR_FORMAT_AL88, 2}, {LV_COLOR_FORMAT_RGB888, 3}, {LV_COLOR_FORMAT_ARGB8888, 4}};
    quor_assert(format <= ImageColorFormatBGRA8888);
    lv_image_set_src(image->image, nullptr);
    release_raw(image);
    // Rows are packed: 10 pixels of BGR888 take 30 bytes, and 4 such rows take 120.
    uint32_t stride = (uint32_t)width * formats[format].bytes;
    uint32_t size = stride * height;
    // A zero width or height still gets a one-byte buffer, while data_size stays 0.
    image->raw_source_buffer = static_cast<uint8_t*>(quor_malloc(size ? size : 1));
    memcpy(image->raw_source_buffer, pixels, size);
    image->raw_source_dsc = static_cast<lv_image_dsc_t*>(quor_malloc(sizeof(lv_image_dsc_t)));
    lv_image_dsc_t* d = image->raw_source_dsc;
    d->header.magic = LV_IMAGE_HEADER_MAGIC;
    d->header.cf = formats[format].cf;
    d->header.w = width;
    d->header.h = height;
    d->header.stride = stride;
    d->data_size = size;
    d->data = image->raw_source_buffer;
    lv_image_set_src(image->image, d);
    if(lv_image_get_src(image->image) != nullptr) return true;
    release_raw(image);
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

void image_set_opacity(Image* image, uint8_t opacity) {
    checked(image);
    lv_obj_set_style_image_opa(image->image, opacity, LV_PART_MAIN);
}
}
