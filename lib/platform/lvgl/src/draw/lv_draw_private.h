/* The recorded draw tasks, shared by the recording side and the software
 * renderer. */
#ifndef LV_DRAW_PRIVATE_H
#define LV_DRAW_PRIVATE_H

#include "lv_draw.h"

typedef struct {
    int32_t radius;
    lv_color_t color;
    lv_opa_t opa;
    lv_grad_dsc_t grad;
} lv_draw_fill_task_dsc_t;

typedef struct {
    int32_t radius;
    lv_color_t color;
    lv_opa_t opa;
    int32_t width;
    uint8_t side;
} lv_draw_border_task_dsc_t;

struct _lv_draw_task_t {
    lv_draw_task_t * next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    uint8_t blend_mode;
    union {
        lv_draw_fill_task_dsc_t fill;
        lv_draw_border_task_dsc_t border;
        lv_draw_label_dsc_t label;
        struct {
            lv_draw_image_dsc_t dsc;
            lv_image_decoder_dsc_t decoder;
            bool opened;
        } image;
    } u;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Memory from the layer's arena, valid until the layer's tasks ran. */
void * lv_draw_arena_alloc(lv_layer_t * layer, size_t size);
lv_draw_task_t * lv_draw_add_task(lv_layer_t * layer, lv_draw_task_type_t type, const lv_area_t * area);

#ifdef __cplusplus
}
#endif

#endif
