/* Colours, opacities and colour formats. lv_color_t is three bytes in the
 * order blue, green, red, as RGB888 pixels are stored. */
#ifndef LV_COLOR_H
#define LV_COLOR_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t lv_opa_t;
/* Percentages on a scale of 255, rounded down: 50 percent is 127. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2   /* below this nothing is drawn */
#define LV_OPA_MAX 253 /* above this the source covers */
/* Dividing by 256 loses a little even at full opacity: two values of 255 give 254, and three in
   LV_OPA_MIX3 give 253, which still reaches LV_OPA_MAX. */
#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)
#define LV_OPA_MIX3(a1, a2, a3) (((int32_t)(a1) * (a2) * (a3)) >> 16)

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* The three fields fill 16 bits. Where bit-fields are allocated from the lowest bit, the layout
   equals the word made by lv_color_to_u16. */
typedef struct {
    uint16_t blue : 5;
    uint16_t green : 6;
    uint16_t red : 5;
} lv_color16_t;

/* Read as a little-endian word, these bytes are 0xAARRGGBB, the order lv_color_to_u32 builds. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

typedef struct {
    uint16_t h;
    uint8_t s;
    uint8_t v;
} lv_color_hsv_t;

/* The numbers matter: I1 to I8 and A1 to A8 must each stay a consecutive run, because the range
   tests below compare against their ends. */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_RGB565_SWAPPED = 0x1B,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
#if LV_COLOR_DEPTH == 8
    /* The native names are aliases of existing values, so a switch cannot list both an alias and
       its target. */
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_L8,
#elif LV_COLOR_DEPTH == 16
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB565,
#elif LV_COLOR_DEPTH == 24
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
#else
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_XRGB8888,
#endif
    /* Independent of LV_COLOR_DEPTH. */
    LV_COLOR_FORMAT_NATIVE_WITH_ALPHA = LV_COLOR_FORMAT_ARGB8888,
} lv_color_format_t;

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
/* One entry for each value a pixel can hold, 2 to the power of its bits; formats without a palette
   give 0. */
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf) \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16 \
     : (cf) == LV_COLOR_FORMAT_I8                                 ? 256                             \
                                                                  : 0)
#define LV_COLOR_FORMAT_GET_BPP(cf) lv_color_format_get_bpp(cf)
#define LV_COLOR_FORMAT_GET_SIZE(cf) ((LV_COLOR_FORMAT_GET_BPP(cf) + 7) >> 3)

/* An initialiser list, not an expression. Its order follows the fields of lv_color_t, so changing
   the struct means changing this too. */
#define LV_COLOR_MAKE(r8, g8, b8) {b8, g8, r8}

/* Bits per pixel of a format (0 for unknown). */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/* Bytes per pixel, rounded up (indexed and alpha-only formats below 8 bits give 1). */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t src_cf);

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}
/* Takes 0xRRGGBB and ignores the top byte: 0xFF8000 gives red 255, green 128, blue 0. */
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
lv_color_t lv_color_hex3(uint32_t c);
static inline lv_color_t lv_color_white(void) { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0x00, 0x00, 0x00); }
static inline lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    lv_color32_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    c.alpha = a;
    return c;
}
/* The opacity is only attached as alpha; the channels are not multiplied by it. */
static inline lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa) {
    return lv_color32_make(color.red, color.green, color.blue, opa);
}
/* As a word 0xFFRRGGBB. */
static inline uint32_t lv_color_to_u32(lv_color_t color) {
    return 0xFF000000u | ((uint32_t)color.red << 16) | ((uint32_t)color.green << 8) | color.blue;
}
/* Keeps the top 5, 6 and 5 bits of red, green and blue: (255, 128, 0) becomes 0xFC00. */
static inline uint16_t lv_color_to_u16(lv_color_t color) {
    return (uint16_t)(((color.red & 0xF8) << 8) | ((color.green & 0xFC) << 3) | (color.blue >> 3));
}
static inline bool lv_color_eq(lv_color_t c1, lv_color_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}
static inline bool lv_color32_eq(lv_color32_t c1, lv_color32_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue && c1.alpha == c2.alpha;
}
/* Luminance 0..255 (white gives 255): what an L8 pixel stores for the colour. */
static inline uint8_t lv_color_luminance(lv_color_t c) {
    /* The weights add up to 256, so the shift brings the sum back to a byte. Pure red gives 76. */
    return (uint8_t)((77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}
/* The plain mean of the channels, unlike the weighted luminance: pure green gives 85 here and 150
   there. */
static inline uint8_t lv_color_brightness(lv_color_t c) {
    return (uint8_t)(((uint16_t)c.red + c.green + c.blue) / 3);
}
/* mix 255 gives c1, 0 gives c2. */
static inline lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t ret;
    /* Adding 0x80 rounds, and multiplying by 0x8081 then shifting by 23 divides by 255 without a
       division. The largest sum, 65153, times 0x8081 still fits in 32 bits. Mixing 255 with 0 at
       128 gives 128. */
    ret.red = (uint8_t)(((uint32_t)c1.red * mix + (uint32_t)c2.red * (255 - mix) + 0x80) * 0x8081 >> 23);
    ret.green = (uint8_t)(((uint32_t)c1.green * mix + (uint32_t)c2.green * (255 - mix) + 0x80) * 0x8081 >> 23);
    ret.blue = (uint8_t)(((uint32_t)c1.blue * mix + (uint32_t)c2.blue * (255 - mix) + 0x80) * 0x8081 >> 23);
    return ret;
}
lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v);

#ifdef __cplusplus
}
#endif

#endif
