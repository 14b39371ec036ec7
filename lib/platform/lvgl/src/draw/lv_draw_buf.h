/* Draw buffers: pixel memory with an image header. */
#ifndef LV_DRAW_BUF_H
#define LV_DRAW_BUF_H

#include "lv_image_dsc.h"
#include "../misc/lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_DRAW_BUF_STRIDE(w, cf) (((w) * LV_COLOR_FORMAT_GET_BPP(cf) + 7) / 8)
/* Counts the rows only: an indexed format needs room for its palette on top, which
   lv_draw_buf_create adds by itself. */
#define LV_DRAW_BUF_SIZE(w, h, cf) (LV_DRAW_BUF_STRIDE(w, cf) * (h))

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t * data;
    /* The pointer that destroy frees; addressing goes through data. */
    void * unaligned_data;
};

/* Minimum stride of a row of w pixels. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
/* A stride of 0 selects the minimum one. The flags stay 0, so destroy will not free data. */
void lv_draw_buf_init(lv_draw_buf_t * draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void * data, uint32_t data_size);
lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t * draw_buf);
void * lv_draw_buf_goto_xy(const lv_draw_buf_t * buf, uint32_t x, uint32_t y);
/* A null area clears the whole buffer; a given one is clipped to it. */
void lv_draw_buf_clear(lv_draw_buf_t * draw_buf, const lv_area_t * a);

#ifdef __cplusplus
}
#endif

#endif
