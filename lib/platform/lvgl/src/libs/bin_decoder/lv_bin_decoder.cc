/*
 * Turns image descriptors in memory and image files into draw buffers. The info functions only
 * fill in and check a header, while the open functions go on to set up dsc->buf and point
 * dsc->decoded at it. Both sources share rows_size as the test of format, dimensions and stride. A
 * descriptor's pixels are used where they lie; a file's are read into a heap block kept in
 * dsc->owned, which is why only files are held to the size limit.
 */
#include "lv_bin_decoder.h"

#include "../../lv_internal.h"

namespace {

// Checked before a format number is cast to the enum or used to work out a stride or palette, so a
// new format has to be listed here first.
bool drawable(uint32_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8: return true;
        default: return false;
    }
}

// Compares exactly, so a name ending in ".IMAGE" is refused before the file is opened.
bool image_file_name(const char * path) { return lv_strcmp(lv_fs_get_ext(path), "image") == 0; }

// Leaves the file position just past the 12 bytes, where lv_bin_decoder_open_file goes on reading.
// The header may be partly filled when the result is invalid.
lv_result_t read_header(lv_fs_file_t * f, lv_image_header_t * header) {
    uint8_t raw[12];
    uint32_t br = 0;
    if(lv_fs_read(f, raw, sizeof(raw), &br) != LV_FS_RES_OK || br != sizeof(raw)) return LV_RESULT_INVALID;
    if(raw[0] != LV_IMAGE_HEADER_MAGIC) return LV_RESULT_INVALID;
    header->magic = raw[0];
    header->cf = raw[1];
    header->flags = (uint32_t)(raw[2] | (raw[3] << 8));
    // Fields are little-endian and put together by byte, whatever the host's order: 0x40 then 0x01
    // gives 0x0140, a width of 320.
    header->w = (uint32_t)(raw[4] | (raw[5] << 8));
    header->h = (uint32_t)(raw[6] | (raw[7] << 8));
    header->stride = (uint32_t)(raw[8] | (raw[9] << 8));
    header->reserved_2 = (uint32_t)(raw[10] | (raw[11] << 8));
    if(header->flags & LV_IMAGE_FLAGS_COMPRESSED) return LV_RESULT_INVALID;
    // Refuses oversized files too, so a valid result means a size from 1 to
    // LV_BIN_DECODER_MAX_SIZE.
    if(lv_bin_decoder_data_size(header) == 0) return LV_RESULT_INVALID;
    return LV_RESULT_OK;
}

}  // namespace

extern "C" {

namespace {

// Palette and rows of a drawable header whose rows hold their pixels; 0 when not.
uint64_t rows_size(const lv_image_header_t * header) {
    if(!drawable(header->cf) || header->w == 0 || header->h == 0) return 0;
    uint32_t min_stride = lv_draw_buf_width_to_stride(header->w, (lv_color_format_t)header->cf);
    if(header->stride < min_stride) return 0;
    // Multiplied in 64 bits so that a huge size is not cut before it meets the limit. An I1 image
    // 10 rows high with a stride of 4 needs 40 bytes plus 2 palette entries of 4, so 48.
    return (uint64_t)header->stride * header->h + LV_COLOR_INDEXED_PALETTE_SIZE(header->cf) * 4;
}

}  // namespace

uint32_t lv_bin_decoder_data_size(const lv_image_header_t * header) {
    uint64_t size = rows_size(header);
    if(size > LV_BIN_DECODER_MAX_SIZE) return 0;
    return (uint32_t)size;
}

lv_result_t lv_bin_decoder_info_variable(const lv_image_dsc_t * dsc, lv_image_header_t * header) {
    if(dsc->header.magic != LV_IMAGE_HEADER_MAGIC) {
        LV_LOG_WARN("image descriptor without the header magic");
        return LV_RESULT_INVALID;
    }
    *header = dsc->header;
    // Only a known format may become a colour format value.
    if(!drawable(header->cf)) return LV_RESULT_INVALID;
    // In a descriptor a stride of 0 means the default for the width. Files get no such default: a
    // 0 there fails the minimum stride test.
    if(header->stride == 0) header->stride = lv_draw_buf_width_to_stride(header->w, (lv_color_format_t)header->cf);
    return rows_size(header) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_bin_decoder_info_file(const char * path, lv_image_header_t * header) {
    if(!image_file_name(path)) return LV_RESULT_INVALID;
    lv_fs_file_t f;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    lv_result_t res = read_header(&f, header);
    lv_fs_close(&f);
    return res;
}

lv_result_t lv_bin_decoder_open_variable(lv_image_decoder_dsc_t * dsc) {
    const lv_image_dsc_t * img = static_cast<const lv_image_dsc_t *>(dsc->src);
    if(lv_bin_decoder_info_variable(img, &dsc->header) != LV_RESULT_OK) return LV_RESULT_INVALID;
    // The info call accepts a descriptor without pixels; opening one does not.
    if(img->data == nullptr) return LV_RESULT_INVALID;
    uint64_t need = rows_size(&dsc->header);
    // A compiled-in descriptor may leave data_size at 0; one that gives it
    // must hold the rows it claims.
    if(img->data_size != 0 && img->data_size < need) return LV_RESULT_INVALID;
    // No copy is made and dsc->owned stays untouched, so the descriptor's pixels must outlive the
    // use of dsc->buf.
    lv_draw_buf_init(&dsc->buf, dsc->header.w, dsc->header.h, (lv_color_format_t)dsc->header.cf, dsc->header.stride,
                     const_cast<uint8_t *>(img->data), (uint32_t)need);
    dsc->decoded = &dsc->buf;
    return LV_RESULT_OK;
}

lv_result_t lv_bin_decoder_open_file(lv_image_decoder_dsc_t * dsc) {
    const char * path = static_cast<const char *>(dsc->src);
    if(!image_file_name(path)) return LV_RESULT_INVALID;
    lv_fs_file_t f;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    lv_result_t res = read_header(&f, &dsc->header);
    if(res == LV_RESULT_OK) {
        uint32_t size = lv_bin_decoder_data_size(&dsc->header);
        // The block belongs to dsc from here on. It is not freed here, not even after a short
        // read.
        dsc->owned = static_cast<uint8_t *>(lv_malloc(size));
        uint32_t br = 0;
        // A file that ends early can still read without an error, so the byte count is compared as
        // well.
        if(lv_fs_read(&f, dsc->owned, size, &br) != LV_FS_RES_OK || br != size) {
            res = LV_RESULT_INVALID;
        }
        else {
            lv_draw_buf_init(&dsc->buf, dsc->header.w, dsc->header.h, (lv_color_format_t)dsc->header.cf,
                             dsc->header.stride, dsc->owned, size);
            dsc->decoded = &dsc->buf;
        }
    }
    lv_fs_close(&f);
    return res;
}

}  // extern "C"
