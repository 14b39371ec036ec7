/*
 * Sets up, addresses, clears and frees pixel buffers described by an image header. Creation
 * allocates the descriptor and the pixels separately and hands both to the initialiser, which
 * fills the header. Clearing finds its rows through the same address function that callers use,
 * and a flag set at creation tells destruction whether to free the pixels.
 */
#include "lv_draw_buf.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

extern "C" {

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    // Rounds bits up to whole bytes: 10 pixels of 1 bit take (10 + 7) >> 3 = 2 bytes.
    return (w * lv_color_format_get_bpp(color_format) + 7) >> 3;
}

void lv_draw_buf_init(lv_draw_buf_t * draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void * data, uint32_t data_size) {
    lv_memzero(draw_buf, sizeof(*draw_buf));
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data = static_cast<uint8_t *>(data);
    draw_buf->unaligned_data = data;
    draw_buf->data_size = data_size;
}

lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // The palette sits in front of the rows: 10 x 4 pixels of 4 bits with a 16-colour palette take
    // 5 * 4 + 64 = 84 bytes.
    uint32_t size = stride * h + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
    lv_draw_buf_t * buf = static_cast<lv_draw_buf_t *>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    void * data = lv_malloc_zeroed(size);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    // Must follow the init call, which zeroes the flags.
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t * draw_buf) {
    if(draw_buf == nullptr) return;
    if(draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) lv_free(draw_buf->unaligned_data);
    // Freed whatever the flags say, so the descriptor itself must come from the heap.
    lv_free(draw_buf);
}

void * lv_draw_buf_goto_xy(const lv_draw_buf_t * buf, uint32_t x, uint32_t y) {
    uint8_t * data = buf->data + LV_COLOR_INDEXED_PALETTE_SIZE((lv_color_format_t)buf->header.cf) * 4;
    return data + buf->header.stride * y + x * lv_color_format_get_bpp((lv_color_format_t)buf->header.cf) / 8;
}

void lv_draw_buf_clear(lv_draw_buf_t * draw_buf, const lv_area_t * a) {
    // Areas include both ends, hence the - 1.
    lv_area_t full = {0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1};
    lv_area_t area;
    if(a == nullptr) area = full;
    else if(!lv_area_intersect(&area, a, &full)) return;
    uint32_t px_size = lv_color_format_get_size((lv_color_format_t)draw_buf->header.cf);
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * row = static_cast<uint8_t *>(lv_draw_buf_goto_xy(draw_buf, (uint32_t)area.x1, (uint32_t)y));
        lv_memzero(row, (size_t)lv_area_get_width(&area) * px_size);
    }
}

}  // extern "C"
