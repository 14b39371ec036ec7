/*
 * Looks up properties of pixel formats and computes colours with integer arithmetic. The byte size
 * follows from the bit depth, so a new format needs an entry in the depth switch, and one in the
 * alpha switch if it can be transparent. Lightening and darkening go through the rounded mix of
 * the header, while the 32-bit blend does its own cheaper sum. All functions work on values and
 * share no state.
 */
#include "lv_color.h"

extern "C" {

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        // Counts the colour bits only: this format keeps its alpha bytes in a separate plane after
        // the colours.
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565_SWAPPED:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

// Adding 7 rounds up to whole bytes: 1 bit gives 1, 24 bits give 3, and an unknown format's 0
// stays 0.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3); }

bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        // Indexed pixels count as having alpha because their palette entries carry it.
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_AL88: return true;
        default: return false;
    }
}

// Each hex digit is doubled to fill a byte, so 0xF80 becomes red 0xFF, green 0x88, blue 0x00.
lv_color_t lv_color_hex3(uint32_t c) {
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}

// Blends by the alpha of fg; on every path the result keeps the alpha of bg. Near-opaque and
// near-transparent foregrounds skip the arithmetic.
lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg) {
    if(fg.alpha >= LV_OPA_MAX) {
        fg.alpha = bg.alpha;
        return fg;
    }
    if(fg.alpha <= LV_OPA_MIN) return bg;
    // The shift divides by 256 although the weights add up to 255, so results come out slightly
    // low: 255 over 255 at alpha 128 gives 254.
    bg.red = (uint8_t)(((uint32_t)fg.red * fg.alpha + (uint32_t)bg.red * (255 - fg.alpha)) >> 8);
    bg.green = (uint8_t)(((uint32_t)fg.green * fg.alpha + (uint32_t)bg.green * (255 - fg.alpha)) >> 8);
    bg.blue = (uint8_t)(((uint32_t)fg.blue * fg.alpha + (uint32_t)bg.blue * (255 - fg.alpha)) >> 8);
    return bg;
}

// lvl is the share of white: a channel of 100 at level 51 becomes 131.
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

lv_color_t lv_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v) {
    // Degrees and percentages are rescaled to 0..255. The hue is widened first because 360 * 255
    // does not fit in 16 bits.
    h = (uint16_t)(((uint32_t)h * 255) / 360);
    s = (uint8_t)(((uint16_t)s * 255) / 100);
    v = (uint8_t)(((uint16_t)v * 255) / 100);
    if(s == 0) return lv_color_make(v, v, v);
    // The hue circle is cut into six sectors of 43 steps, and the position within one is stretched
    // to 0..252. Hue 120 becomes 85: sector 1, remainder 252.
    uint8_t region = h / 43;
    uint8_t remainder = (uint8_t)((h - (region * 43)) * 6);
    // p is the lowest channel, q falls and t rises across a sector. Hue 120 at full saturation and
    // value gives p = 0 and q = 3, hence the colour (3, 255, 0).
    uint8_t p = (uint8_t)((v * (255 - s)) >> 8);
    uint8_t q = (uint8_t)((v * (255 - ((s * remainder) >> 8))) >> 8);
    uint8_t t = (uint8_t)((v * (255 - ((s * (255 - remainder)) >> 8))) >> 8);
    switch(region) {
        case 0: return lv_color_make(v, t, p);
        case 1: return lv_color_make(q, v, p);
        case 2: return lv_color_make(p, v, t);
        case 3: return lv_color_make(p, q, v);
        case 4: return lv_color_make(t, p, v);
        default: return lv_color_make(v, p, q);
    }
}

}  // extern "C"
