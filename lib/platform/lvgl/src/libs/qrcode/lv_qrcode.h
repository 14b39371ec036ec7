/* QR code: a canvas showing the code of some data, scaled up by whole
 * pixels to the set size. The encoding is libqrencode's. */
#ifndef LV_QRCODE_H
#define LV_QRCODE_H

#include "../../widgets/canvas/lv_canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_canvas_t canvas;
    lv_color_t dark_color;
    lv_color_t light_color;
    int32_t size;
    uint8_t quiet_zone : 1;
    uint8_t * buf; /* I1: palette, then size x size pixels */
} lv_qrcode_t;

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t * lv_qrcode_create(lv_obj_t * parent);
/* Takes effect with the next lv_qrcode_update. */
void lv_qrcode_set_size(lv_obj_t * obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t * obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t * obj, lv_color_t color);
void lv_qrcode_set_quiet_zone(lv_obj_t * obj, bool enable);
/* LV_RESULT_INVALID when the data does not fit a code, or the code not the size. */
lv_result_t lv_qrcode_update(lv_obj_t * obj, const void * data, uint32_t data_len);

#ifdef __cplusplus
}
#endif

#endif
