/*
 * Gives an image widget a pixel buffer that the program can write, read and draw into. Both buffer
 * setters store the buffer in draw_buf and pass the same pointer to the image base class, which
 * does the showing. The pixel, palette and fill functions work straight on that memory, do nothing
 * while draw_buf is null, and invalidate the object after a change so that it gets redrawn. For
 * general drawing, lv_canvas_init_layer binds a layer to the buffer and lv_canvas_finish_layer
 * dispatches and closes it, so the two calls must bracket the draw calls.
 */
#include "../../lv_internal.h"

#define MY_CLASS (&lv_canvas_class)

namespace {

void canvas_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    // Null means no buffer yet; the pixel functions test for it.
    c->draw_buf = nullptr;
}

uint8_t * pixel(lv_draw_buf_t * b, int32_t x, int32_t y) {
    return static_cast<uint8_t *>(lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y));
}

// One pixel of a buffer of a format that is not indexed.
void write_px(uint8_t * p, lv_color_format_t cf, lv_color_t color, lv_opa_t opa) {
    // Colour bytes lie in memory as blue, green, red. A format without a case here leaves the
    // pixel unchanged.
    switch(cf) {
        case LV_COLOR_FORMAT_L8: p[0] = lv_color_luminance(color); break;
        case LV_COLOR_FORMAT_A8: p[0] = opa; break;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
            p[0] = color.blue;
            p[1] = color.green;
            p[2] = color.red;
            // RGB888 has three bytes per pixel, so writing a fourth would spill into the next
            // pixel or past the buffer. XRGB8888 gets 0xFF whatever opa says.
            if(cf != LV_COLOR_FORMAT_RGB888) p[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            break;
        default: break;
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_canvas_class = {
    &lv_image_class, canvas_constructor, nullptr,
    nullptr,         nullptr,            "canvas",
    0,               0,                  LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,      sizeof(lv_canvas_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_canvas_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The pixels stay the caller's and must outlive their use here, while the descriptor lives in the
// widget itself as static_buf. buf must have room for the palette plus h rows of the computed
// stride; an I1 buffer, for example, begins with 2 * 4 = 8 palette bytes.
void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf) {
    LV_ASSERT_NULL(buf);
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t size = stride * (uint32_t)h + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
    lv_draw_buf_init(&c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, size);
    c->draw_buf = &c->static_buf;
    // Comes after the init because the image reads its size and format from the buffer's header.
    lv_image_set_src(obj, c->draw_buf);
    lv_obj_invalidate(obj);
}

// Keeps the pointer, so the buffer must stay valid while the canvas uses it.
void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    c->draw_buf = draw_buf;
    lv_image_set_src(obj, draw_buf);
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    lv_draw_buf_t * b = c->draw_buf;
    if(b == nullptr || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    // Pixel rows start behind the palette, which has four bytes per entry.
    uint8_t * row = b->data + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 + (size_t)y * b->header.stride;
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        // The colour's blue channel is the index, as a palette index is set.
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t bit = (uint32_t)x * bpp;
        // The leftmost pixel sits in the highest bits. With 2 bits per pixel and x = 5, bit is 10,
        // so the byte is 1, shift is 8 - 2 - 2 = 4 and the mask is 0x30. The neighbours sharing
        // that byte keep their bits.
        uint32_t shift = 8 - bpp - (bit & 7);
        uint8_t mask = (uint8_t)(((1u << bpp) - 1) << shift);
        row[bit >> 3] = (uint8_t)((row[bit >> 3] & ~mask) | ((color.blue << shift) & mask));
    }
    else {
        write_px(pixel(b, x, y), cf, color, opa);
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    lv_draw_buf_t * b = c->draw_buf;
    if(b == nullptr) return;
    uint32_t n = LV_COLOR_INDEXED_PALETTE_SIZE(b->header.cf);
    // Formats without a palette have n = 0, so the call does nothing for them and cannot overwrite
    // pixels.
    if(index >= n) return;
    uint8_t * p = b->data + index * 4;
    p[0] = color.blue;
    p[1] = color.green;
    p[2] = color.red;
    p[3] = color.alpha;
    lv_obj_invalidate(obj);
}

lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj) { return reinterpret_cast<lv_canvas_t *>(obj)->draw_buf; }

// Reads back what lv_canvas_set_px wrote, resolving indexed pixels through the palette. A missing
// buffer, a point outside it or a format without a case gives transparent black.
lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    lv_draw_buf_t * b = c->draw_buf;
    lv_color32_t ret = lv_color32_make(0, 0, 0, 0);
    if(b == nullptr || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return ret;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        const uint8_t * row = b->data + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 + (size_t)y * b->header.stride;
        uint32_t bit = (uint32_t)x * bpp;
        // Undoes the packing of lv_canvas_set_px: for 2 bits and x = 5, byte 1 is shifted right by
        // 4 and masked with 3.
        uint32_t idx = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
        const uint8_t * p = b->data + idx * 4;
        return lv_color32_make(p[2], p[1], p[0], p[3]);
    }
    const uint8_t * p = pixel(b, x, y);
    switch(cf) {
        case LV_COLOR_FORMAT_L8: return lv_color32_make(p[0], p[0], p[0], 0xFF);
        case LV_COLOR_FORMAT_A8: return lv_color32_make(0, 0, 0, p[0]);
        case LV_COLOR_FORMAT_RGB888: return lv_color32_make(p[2], p[1], p[0], 0xFF);
        case LV_COLOR_FORMAT_XRGB8888: return lv_color32_make(p[2], p[1], p[0], 0xFF);
        case LV_COLOR_FORMAT_ARGB8888: return lv_color32_make(p[2], p[1], p[0], p[3]);
        default: return ret;
    }
}

lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * canvas) {
    // The cast holds only while lv_draw_buf_t begins with the same fields as lv_image_dsc_t. The
    // result is the canvas's own buffer, not a copy.
    return reinterpret_cast<lv_image_dsc_t *>(reinterpret_cast<lv_canvas_t *>(canvas)->draw_buf);
}

const void * lv_canvas_get_buf(lv_obj_t * canvas) {
    lv_draw_buf_t * b = reinterpret_cast<lv_canvas_t *>(canvas)->draw_buf;
    return b ? b->unaligned_data : nullptr;
}

void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(obj);
    lv_draw_buf_t * b = c->draw_buf;
    if(b == nullptr) return;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        // Index 0 everywhere.
        uint32_t pal = LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
        // The palette is skipped, so its colours survive; color and opa have no effect on indexed
        // formats.
        lv_memzero(b->data + pal, b->header.stride * b->header.h);
    }
    else {
        for(uint32_t y = 0; y < b->header.h; y++) {
            for(uint32_t x = 0; x < b->header.w; x++) write_px(pixel(b, (int32_t)x, (int32_t)y), cf, color, opa);
        }
    }
    lv_obj_invalidate(obj);
}

// A buffer must be set beforehand, since its header is read at once. Area ends are inclusive, so a
// width of 100 gives 0 to 99.
void lv_canvas_init_layer(lv_obj_t * canvas, lv_layer_t * layer) {
    lv_canvas_t * c = reinterpret_cast<lv_canvas_t *>(canvas);
    lv_area_t area = {0, 0, (int32_t)c->draw_buf->header.w - 1, (int32_t)c->draw_buf->header.h - 1};
    lv_draw_layer_init(layer, nullptr, (lv_color_format_t)c->draw_buf->header.cf, &area);
    // Points the layer at the canvas's memory so that drawing lands there directly.
    layer->draw_buf = c->draw_buf;
}

void lv_canvas_finish_layer(lv_obj_t * canvas, lv_layer_t * layer) {
    // Pending draw work goes out before the layer is torn down, and the canvas is invalidated last
    // to show the result.
    lv_draw_dispatch_layer(layer);
    lv_draw_layer_deinit(layer);
    lv_obj_invalidate(canvas);
}

}  // extern "C"
