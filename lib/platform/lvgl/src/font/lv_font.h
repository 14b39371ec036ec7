/* Fonts: glyph metrics and bitmaps behind two callbacks. */
#ifndef LV_FONT_H
#define LV_FONT_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
    LV_FONT_GLYPH_FORMAT_IMAGE = 0x19,
    LV_FONT_GLYPH_FORMAT_VECTOR = 0x1A,
    LV_FONT_GLYPH_FORMAT_SVG = 0x1B,
    LV_FONT_GLYPH_FORMAT_CUSTOM = 0xFF,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t * resolved_font; /* the font (or fallback) that has the glyph */
    uint16_t adv_w;                  /* pixels to the next glyph */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;                   /* from the pen position to the box */
    int16_t ofs_y;                   /* from the base line to the bottom of the box */
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    union {
        uint32_t index;
        const void * src;
    } gid;
    void * entry;
} lv_font_glyph_dsc_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t *, lv_font_glyph_dsc_t *, uint32_t letter, uint32_t letter_next);
    /* Returns the bitmap as A8 in draw_buf (or the font's own packed data for
     * the text format); NULL when there is none. */
    const void * (*get_glyph_bitmap)(lv_font_glyph_dsc_t *, lv_draw_buf_t *);
    void (*release_glyph)(const lv_font_t *, lv_font_glyph_dsc_t *);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void * dsc;
    const lv_font_t * fallback;
    void * user_data;
};

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter,
                           uint32_t letter_next);
const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);
void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t * g_dsc);
uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next);
static inline int32_t lv_font_get_line_height(const lv_font_t * font) { return font->line_height; }
void lv_font_set_kerning(lv_font_t * font, lv_font_kerning_t kerning);
const lv_font_t * lv_font_get_default(void);

#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

LV_FONT_DECLARE(lv_font_dejavu_10)

#ifdef __cplusplus
}
#endif

#endif
