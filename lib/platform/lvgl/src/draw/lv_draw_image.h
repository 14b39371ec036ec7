/* Images (descriptors, files, draw buffers) with opacity, recolouring and
 * blend modes. Rotation and scaling are not drawn. */
#ifndef LV_DRAW_IMAGE_H
#define LV_DRAW_IMAGE_H

#include "lv_draw.h"
#include "lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_draw_dsc_base_t base;
    const void * src;
    lv_image_header_t header;
    int32_t rotation;
    int32_t scale_x;
    int32_t scale_y;
    int32_t skew_x;
    int32_t skew_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    uint8_t blend_mode : 4; /* lv_blend_mode_t */
    uint8_t antialias : 1;
    uint8_t tile : 1;
    lv_area_t image_area;
} lv_draw_image_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t * dsc);
void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords);

#ifdef __cplusplus
}
#endif

#endif
