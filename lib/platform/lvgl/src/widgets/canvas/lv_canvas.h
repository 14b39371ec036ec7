/* Canvas: an image over a caller's pixel buffer. */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H

#include "../image/lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a w x h buffer at bpp bits per pixel (without the palette of
 * indexed formats, which comes first in the buffer). */
#define LV_CANVAS_BUF_SIZE(w, h, bpp, stride) \
    (((((w) * (bpp) + 7) >> 3) + (stride) - 1) / (stride) * (stride) * (h))

typedef struct {
    lv_image_t img;
    lv_draw_buf_t * draw_buf;
    lv_draw_buf_t static_buf;
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t * lv_canvas_create(lv_obj_t * parent);
/* Indexed formats hold their palette at the start of buf. */
void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf);
void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color);
lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj);
lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y);
lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * canvas);
const void * lv_canvas_get_buf(lv_obj_t * canvas);
void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa);
/* Drawing into the canvas (L8, RGB888, XRGB8888 and ARGB8888 buffers, the
 * latter made opaque where drawn). */
void lv_canvas_init_layer(lv_obj_t * canvas, lv_layer_t * layer);
void lv_canvas_finish_layer(lv_obj_t * canvas, lv_layer_t * layer);

#ifdef __cplusplus
}
#endif

#endif
