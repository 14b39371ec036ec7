/* The text font format of the font converter: packed glyph bitmaps,
 * glyph descriptors, character maps and kerning. Compiled-in fonts and
 * loaded binary fonts share it. */
#ifndef LV_FONT_FMT_TXT_H
#define LV_FONT_FMT_TXT_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t bitmap_index : 20; /* start of the bitmap in glyph_bitmap */
    uint32_t adv_w : 12;        /* advance in 1/16 pixels */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t * unicode_list;   /* code points minus range_start (sparse) */
    const void * glyph_id_ofs_list;  /* uint8_t (format 0) or uint16_t (sparse) glyph id offsets */
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const void * glyph_ids; /* sorted pairs (left, right) of 8- or 16-bit ids */
    const int8_t * values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2; /* 0: 8-bit ids, 1: 16-bit ids */
} lv_font_fmt_txt_kern_pair_t;

typedef struct {
    const int8_t * class_pair_values; /* left_class_cnt * right_class_cnt values */
    const uint8_t * left_class_mapping;
    const uint8_t * right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t * glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t * glyph_dsc;
    const lv_font_fmt_txt_cmap_t * cmaps;
    const void * kern_dsc;
    uint16_t kern_scale; /* 12.4 */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;           /* 1, 2, 3, 4 or 8 */
    uint16_t kern_classes : 1;  /* kern_dsc is lv_font_fmt_txt_kern_classes_t */
    uint16_t bitmap_format : 2; /* lv_font_fmt_txt_bitmap_format_t */
    uint32_t glyph_cnt;         /* number of glyph_dsc entries; 0: not known (compiled-in fonts) */
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
/* Into draw_buf as A8 (draw_buf must hold box_w * box_h bytes); NULL without a draw buffer. */
const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);

/* Unpacks a compressed glyph (RLE, with the line XOR prefilter when
 * prefilter is set) into bpp-bit pixels, one byte each. Returns false when
 * the stream ends early (in src_size bytes). */
bool lv_font_fmt_txt_decompress(const uint8_t * src, size_t src_size, uint8_t * out, uint32_t w, uint32_t h,
                                uint8_t bpp, bool prefilter);

#ifdef __cplusplus
}
#endif

#endif
