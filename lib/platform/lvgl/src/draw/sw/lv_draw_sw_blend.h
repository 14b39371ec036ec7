// Pixel access of the destination formats for the software renderer. Each
// drawing routine is a template over one of these, chosen once per task,
// so that no pixel goes through an indirect call.
#ifndef LV_DRAW_SW_BLEND_H
#define LV_DRAW_SW_BLEND_H

#include "../lv_draw_private.h"

namespace lv_sw {

// Weighted mean of s and d. With s = 200, d = 100 and a = 128 it gives (25600 + 12700) >> 8 = 149.
// The weights add up to 255 but the shift divides by 256, so even a = 255 does not return s
// exactly; callers therefore store the source directly once a reaches LV_OPA_MAX.
inline uint8_t mix8(uint32_t s, uint32_t d, uint32_t a) { return (uint8_t)((s * a + d * (255 - a)) >> 8); }

// Combines one channel before any opacity is applied. Sums stop at 255 and differences at 0, so
// 200 + 100 gives 255 instead of wrapping to 44. Normal mode falls to the default and yields the
// source.
inline uint8_t blend_channel(uint8_t mode, uint32_t d, uint32_t s) {
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return (uint8_t)(d + s > 255 ? 255 : d + s);
        case LV_BLEND_MODE_SUBTRACTIVE: return (uint8_t)(d > s ? d - s : 0);
        case LV_BLEND_MODE_MULTIPLY: return (uint8_t)((d * s) >> 8);
        case LV_BLEND_MODE_DIFFERENCE: return (uint8_t)(d > s ? d - s : s - d);
        default: return (uint8_t)s;
    }
}

struct L8 {
    static constexpr int size = 1;
    // The colour in the form the frame stores, so that a routine can convert it once with prep and
    // reuse it for many pixels.
    struct Src {
        uint8_t l;
    };
    static Src prep(lv_color_t c) { return Src{lv_color_luminance(c)}; }
    static void set(uint8_t * p, Src s) { p[0] = s.l; }
    static void mix(uint8_t * p, Src s, uint32_t a) {
        if(a >= LV_OPA_MAX) p[0] = s.l;
        else if(a > LV_OPA_MIN) p[0] = mix8(s.l, p[0], a);
    }
    static void blend(uint8_t * p, Src s, uint32_t a, uint8_t mode) {
        if(a <= LV_OPA_MIN) return;
        // The mode works at full strength first, then opacity fades its result into the old pixel:
        // additive with d = 100, s = 50 and a = 128 gives v = 150 and stores 124.
        uint8_t v = blend_channel(mode, p[0], s.l);
        p[0] = a >= LV_OPA_MAX ? v : mix8(v, p[0], a);
    }
    static void fill(uint8_t * p, Src s, int32_t n) {
        for(int32_t i = 0; i < n; i++) p[i] = s.l;
    }
};

struct RGB888 {
    static constexpr int size = 3;
    struct Src {
        // Same order as the bytes in memory.
        uint8_t b, g, r;
    };
    static Src prep(lv_color_t c) { return Src{c.blue, c.green, c.red}; }
    static void set(uint8_t * p, Src s) {
        p[0] = s.b;
        p[1] = s.g;
        p[2] = s.r;
    }
    static void mix(uint8_t * p, Src s, uint32_t a) {
        if(a >= LV_OPA_MAX) set(p, s);
        else if(a > LV_OPA_MIN) {
            p[0] = mix8(s.b, p[0], a);
            p[1] = mix8(s.g, p[1], a);
            p[2] = mix8(s.r, p[2], a);
        }
    }
    static void blend(uint8_t * p, Src s, uint32_t a, uint8_t mode) {
        if(a <= LV_OPA_MIN) return;
        uint8_t b = blend_channel(mode, p[0], s.b);
        uint8_t g = blend_channel(mode, p[1], s.g);
        uint8_t r = blend_channel(mode, p[2], s.r);
        if(a >= LV_OPA_MAX) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            return;
        }
        p[0] = mix8(b, p[0], a);
        p[1] = mix8(g, p[1], a);
        p[2] = mix8(r, p[2], a);
    }
    static void fill(uint8_t * p, Src s, int32_t n) {
        for(int32_t i = 0; i < n; i++, p += 3) set(p, s);
    }
};

// 32-bit pixels; the alpha byte is kept opaque (an XRGB8888 or an opaque
// ARGB8888 frame).
struct XRGB8888 {
    static constexpr int size = 4;
    using Src = RGB888::Src;
    static Src prep(lv_color_t c) { return RGB888::prep(c); }
    static void set(uint8_t * p, Src s) {
        RGB888::set(p, s);
        p[3] = 0xFF;
    }
    static void mix(uint8_t * p, Src s, uint32_t a) {
        RGB888::mix(p, s, a);
        // Uses the same threshold as the RGB888 mix, so a pixel left unchanged there keeps its
        // alpha byte too.
        if(a > LV_OPA_MIN) p[3] = 0xFF;
    }
    static void blend(uint8_t * p, Src s, uint32_t a, uint8_t mode) {
        RGB888::blend(p, s, a, mode);
        if(a > LV_OPA_MIN) p[3] = 0xFF;
    }
    static void fill(uint8_t * p, Src s, int32_t n) {
        for(int32_t i = 0; i < n; i++, p += 4) set(p, s);
    }
};

// Calls f.template operator()<Pixel>() for the layer's format; false when
// the format cannot be drawn into.
template <typename F>
bool with_format(lv_color_format_t cf, F && f) {
    switch(cf) {
        case LV_COLOR_FORMAT_L8: f.template operator()<L8>(); return true;
        case LV_COLOR_FORMAT_RGB888: f.template operator()<RGB888>(); return true;
        case LV_COLOR_FORMAT_XRGB8888:
        // Both formats share one pixel type: the frame's own alpha takes no part in blending and
        // is set to 0xFF on each write.
        case LV_COLOR_FORMAT_ARGB8888: f.template operator()<XRGB8888>(); return true;
        default: return false;
    }
}

// Takes display coordinates. With a buffer area starting at (0, 40), a stride of 720 and 3-byte
// pixels, (10, 42) lies at 2 * 720 + 30 = 1470. The point must lie inside buf_area, as the
// differences are cast to an unsigned type.
inline uint8_t * pixel_at(const lv_layer_t * layer, int32_t x, int32_t y, int px_size) {
    const lv_draw_buf_t * b = layer->draw_buf;
    return b->data + (size_t)(y - layer->buf_area.y1) * b->header.stride + (size_t)(x - layer->buf_area.x1) * px_size;
}

void draw_fill(lv_layer_t * layer, const lv_draw_task_t * t);
void draw_border(lv_layer_t * layer, const lv_draw_task_t * t);
void draw_label(lv_layer_t * layer, const lv_draw_task_t * t);
void draw_image(lv_layer_t * layer, const lv_draw_task_t * t);

}  // namespace lv_sw

#endif
