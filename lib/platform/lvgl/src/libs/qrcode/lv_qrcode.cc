/*
 * A canvas widget that draws a QR code into its own 1-bit buffer. The constructor and a change of
 * size allocate a blank buffer and hand it to the canvas; lv_qrcode_update then clears it, has
 * libqrencode encode the data and paints each dark module as a square of pixels. Colours and quiet
 * zone are only stored by their setters, so an update has to follow them.
 */
#include "lv_qrcode.h"

#include "../../lv_internal.h"

#include <qrencode.h>

#define MY_CLASS (&lv_qrcode_class)

namespace {

// Works only for objects made from lv_qrcode_class, whose memory begins with the canvas, which
// begins with the image and its base object.
lv_qrcode_t * as_qr(lv_obj_t * obj) { return reinterpret_cast<lv_qrcode_t *>(obj); }

// Index 0 is the light colour, so zeroed pixels read as background and only dark modules need
// their bits set.
void set_palette(lv_qrcode_t * qr) {
    lv_obj_t * obj = &qr->canvas.img.obj;
    lv_canvas_set_palette(obj, 0, lv_color_to_32(qr->light_color, LV_OPA_COVER));
    lv_canvas_set_palette(obj, 1, lv_color_to_32(qr->dark_color, LV_OPA_COVER));
}

void alloc_buffer(lv_qrcode_t * qr) {
    lv_obj_t * obj = &qr->canvas.img.obj;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)qr->size, LV_COLOR_FORMAT_I1);
    // The 8 bytes are the two palette entries. With 130 pixels and a stride of 17 this gives 8 +
    // 17 * 130 = 2218.
    size_t size = 8 + stride * (size_t)qr->size;
    lv_free(qr->buf);
    qr->buf = static_cast<uint8_t *>(lv_malloc_zeroed(size));
    // The canvas still points at the freed buffer until this call, and the new buffer has no
    // colours until set_palette.
    lv_canvas_set_buffer(obj, qr->buf, qr->size, qr->size, LV_COLOR_FORMAT_I1);
    set_palette(qr);
}

void qrcode_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_qrcode_t * qr = as_qr(obj);
    qr->size = LV_DPI_DEF;
    qr->dark_color = lv_color_black();
    qr->light_color = lv_color_white();
    qr->quiet_zone = 0;
    alloc_buffer(qr);
}

void qrcode_destructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_qrcode_t * qr = as_qr(obj);
    lv_free(qr->buf);
    qr->buf = nullptr;
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_qrcode_class = {
    &lv_canvas_class, qrcode_constructor, qrcode_destructor,
    nullptr,          nullptr,            "qrcode",
    0,                0,                  LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,       sizeof(lv_qrcode_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_qrcode_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t * obj, int32_t size) {
    lv_qrcode_t * qr = as_qr(obj);
    if(size < 1) size = 1;
    // Keeping the same size keeps the drawn code; a new size shows blank until the next update.
    if(size == qr->size) return;
    qr->size = size;
    alloc_buffer(qr);
}

void lv_qrcode_set_dark_color(lv_obj_t * obj, lv_color_t color) { as_qr(obj)->dark_color = color; }
void lv_qrcode_set_light_color(lv_obj_t * obj, lv_color_t color) { as_qr(obj)->light_color = color; }
void lv_qrcode_set_quiet_zone(lv_obj_t * obj, bool enable) { as_qr(obj)->quiet_zone = enable ? 1 : 0; }

lv_result_t lv_qrcode_update(lv_obj_t * obj, const void * data, uint32_t data_len) {
    lv_qrcode_t * qr = as_qr(obj);
    set_palette(qr);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)qr->size, LV_COLOR_FORMAT_I1);
    uint8_t * rows = qr->buf + 8;
    // Cleared and invalidated before anything can fail, so a failed update leaves a blank square
    // and not the old code.
    lv_memzero(rows, stride * (size_t)qr->size);
    lv_obj_invalidate(obj);
    if(data_len == 0 || data_len > 7089) return LV_RESULT_INVALID;
    // Version 0 lets the library pick the smallest code that holds the data. The bytes are taken
    // by length, so they may contain zeros.
    QRcode * code = QRcode_encodeData((int)data_len, static_cast<const unsigned char *>(data), 0, QR_ECLEVEL_M);
    if(code == nullptr) {
        LV_LOG_WARN("the data does not fit a QR code");
        return LV_RESULT_INVALID;
    }
    // The quiet zone is 4 modules on each side. A 21-module code then counts as 29, and at 130
    // pixels the scale is 130 / 29 = 4.
    int32_t modules = code->width + (qr->quiet_zone ? 8 : 0);
    int32_t scale = qr->size / modules;
    if(scale < 1) {
        QRcode_free(code);
        LV_LOG_WARN("a QR code of %d modules does not fit %d pixels", (int)modules, (int)qr->size);
        return LV_RESULT_INVALID;
    }
    // Centres the code alone, so the quiet zone is simply part of the margin: (130 - 21 * 4) / 2 =
    // 23 pixels, more than the 16 it needs.
    int32_t ofs = (qr->size - code->width * scale) / 2;
    for(int32_t my = 0; my < code->width; my++) {
        for(int32_t mx = 0; mx < code->width; mx++) {
            // Only the lowest bit tells dark from light; libqrencode keeps other facts about the
            // module in the rest.
            if((code->data[my * code->width + mx] & 1) == 0) continue;
            for(int32_t py = 0; py < scale; py++) {
                uint8_t * row = rows + (size_t)(ofs + my * scale + py) * stride;
                for(int32_t px = 0; px < scale; px++) {
                    uint32_t x = (uint32_t)(ofs + mx * scale + px);
                    // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
                    row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
                }
            }
        }
    }
    QRcode_free(code);
    return LV_RESULT_OK;
}

}  // extern "C"
