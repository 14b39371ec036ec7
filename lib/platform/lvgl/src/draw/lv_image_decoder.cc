/*
 * Sorts image sources by their first byte and passes descriptors and files to the binary decoder,
 * to read either the header alone or the pixels. A symbol gets a header measured from its text,
 * but opening one gives an invalid result. Each successful open is paired with a close, which
 * frees what the decoder stored as owned.
 */
#include "../lv_internal.h"
#include "../libs/bin_decoder/lv_bin_decoder.h"

extern "C" {

void lv_image_decoder_init(void) {}

lv_image_src_t lv_image_src_get_type(const void * src) {
    if(src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t * u8 = static_cast<const uint8_t *>(src);
    if(u8[0] >= 0x20 && u8[0] <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(u8[0] >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    // A descriptor begins with its magic, 0x19 on little-endian targets, which is below the range
    // of path characters.
    return LV_IMAGE_SRC_VARIABLE;
}

lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header) {
    lv_memzero(header, sizeof(*header));
    switch(lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_VARIABLE: return lv_bin_decoder_info_variable(static_cast<const lv_image_dsc_t *>(src), header);
        case LV_IMAGE_SRC_FILE: return lv_bin_decoder_info_file(static_cast<const char *>(src), header);
        case LV_IMAGE_SRC_SYMBOL: {
            lv_point_t size;
            const lv_font_t * font = LV_FONT_DEFAULT;
            // The huge maximum width keeps the text from being wrapped while it is measured.
            lv_text_get_size(&size, static_cast<const char *>(src), font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
            header->magic = LV_IMAGE_HEADER_MAGIC;
            header->cf = LV_COLOR_FORMAT_A8;
            header->w = (uint32_t)size.x;
            header->h = (uint32_t)size.y;
            return LV_RESULT_OK;
        }
        default: return LV_RESULT_INVALID;
    }
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const lv_image_decoder_args_t * args) {
    lv_memzero(dsc, sizeof(*dsc));
    if(args) dsc->args = *args;
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    lv_result_t res = LV_RESULT_INVALID;
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) res = lv_bin_decoder_open_variable(dsc);
    else if(dsc->src_type == LV_IMAGE_SRC_FILE) res = lv_bin_decoder_open_file(dsc);
    // A failed open cleans up after itself and leaves decoded null, which draw_image takes as
    // nothing to draw.
    if(res != LV_RESULT_OK) lv_image_decoder_close(dsc);
    return res;
}

void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc) {
    lv_free(dsc->owned);
    // Cleared so that a second close does not free the same memory again.
    dsc->owned = nullptr;
    dsc->decoded = nullptr;
}

void lv_image_cache_drop(const void * src) { (void)src; }

}  // extern "C"
