/* Drawing descriptors filled from an object's styles. */
#ifndef LV_OBJ_DRAW_H
#define LV_OBJ_DRAW_H

#include "../draw/lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LAYER_TYPE_NONE,
    LV_LAYER_TYPE_SIMPLE,
    LV_LAYER_TYPE_TRANSFORM,
} lv_layer_type_t;

void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * draw_dsc);
/* How far drawing may reach outside the object (outline, transform). */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t * obj, lv_part_t part);
void lv_obj_refresh_ext_draw_size(lv_obj_t * obj);
int32_t lv_obj_get_ext_draw_size(const lv_obj_t * obj);
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
