/* Layers and drawing. Draw calls record tasks in the layer; the software
 * renderer executes them (on its render thread when there is one) into
 * the layer's buffer. */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_BOX_SHADOW,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_LINE,
    LV_DRAW_TASK_TYPE_ARC,
    LV_DRAW_TASK_TYPE_TRIANGLE,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
    LV_DRAW_TASK_TYPE_MASK_BITMAP,
    LV_DRAW_TASK_TYPE_VECTOR,
} lv_draw_task_type_t;

typedef struct {
    lv_obj_t * obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t * layer;
    size_t dsc_size;
    void * user_data;
} lv_draw_dsc_base_t;

struct _lv_layer_t {
    lv_draw_buf_t * draw_buf;
    lv_area_t buf_area;            /* where the buffer lies on the display */
    lv_color_format_t color_format;
    lv_area_t _clip_area;          /* drawing is limited to this */
    lv_draw_task_t * draw_task_head;
    lv_layer_t * parent;
    lv_layer_t * next;
    bool all_tasks_added;
    void * user_data;
    /* Private to the renderer. */
    lv_opa_t opa;                  /* the whole-object opacity of what is drawn now */
    uint8_t blend_mode;            /* the blend mode of what is drawn now */
    void * arena;                  /* task memory, reused from frame to frame */
};

void lv_draw_dsc_init_base(void * dsc);
/* Runs the recorded tasks of the layer and forgets them. */
void lv_draw_dispatch_layer(lv_layer_t * layer);
void lv_draw_layer_init(lv_layer_t * layer, lv_layer_t * parent_layer, lv_color_format_t color_format,
                        const lv_area_t * area);
void lv_draw_layer_deinit(lv_layer_t * layer);
lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t * t);
void * lv_draw_task_get_draw_dsc(const lv_draw_task_t * t);
void lv_draw_task_get_area(const lv_draw_task_t * t, lv_area_t * area);

void lv_draw_init(void);
void lv_draw_deinit(void);

#ifdef __cplusplus
}
#endif

#include "lv_draw_rect.h"
#include "lv_draw_label.h"
#include "lv_draw_image.h"

#endif
