/* Image widget: shows a descriptor, an image file or a symbol. */
#ifndef LV_IMAGE_H
#define LV_IMAGE_H

#include "../../core/lv_obj.h"
#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,
} lv_image_align_t;

typedef struct {
    lv_obj_t obj;
    const void * src; /* a copy for files and symbols */
    const lv_image_dsc_t * bitmap_mask_src;
    lv_point_t offset;
    int32_t w;
    int32_t h;
    uint32_t rotation;
    uint32_t scale_x;
    uint32_t scale_y;
    lv_point_t pivot;
    uint32_t src_type : 2;
    uint32_t cf : 5;
    uint32_t antialias : 1;
    uint32_t align : 4;
    uint32_t blend_mode : 4;
    /* A file's pixels, read at the first draw and kept while the source stays. */
    lv_image_decoder_dsc_t * file_cache;
    lv_image_dsc_t file_dsc;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t * lv_image_create(lv_obj_t * parent);
/* Keeps the old source (and logs a warning) when src cannot be read; NULL clears it. */
void lv_image_set_src(lv_obj_t * obj, const void * src);
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y);
void lv_image_set_rotation(lv_obj_t * obj, int32_t angle);
void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y);
void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode);
void lv_image_set_antialias(lv_obj_t * obj, bool antialias);
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align);
const void * lv_image_get_src(lv_obj_t * obj);
int32_t lv_image_get_offset_x(lv_obj_t * obj);
int32_t lv_image_get_offset_y(lv_obj_t * obj);
int32_t lv_image_get_rotation(lv_obj_t * obj);
int32_t lv_image_get_scale(lv_obj_t * obj);
lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t * obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj);
int32_t lv_image_get_src_width(lv_obj_t * obj);
int32_t lv_image_get_src_height(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
