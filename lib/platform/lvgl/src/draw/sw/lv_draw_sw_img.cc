// Images: each source format is read by its own loop (templated on the
// frame format), with opacity, recolouring and the blend modes. The image
// sits at the top-left of the task's area; with tiling it repeats over it.
#include "../../lv_internal.h"
#include "lv_draw_sw_blend.h"

namespace lv_sw {

namespace {

inline lv_color32_t palette_at(const uint8_t * pal, uint32_t idx) {
    // Entries are stored as blue, green, red, alpha, while lv_color32_make takes red first.
    const uint8_t * p = pal + idx * 4;
    return lv_color32_make(p[2], p[1], p[0], p[3]);
}

// Reads a packed pixel, leftmost in the highest bits. For x = 5 at 2 bits per pixel, bit is 10, so
// it takes byte 1, shifts right by 8 - 2 - 2 = 4 and masks with 3. It reads a single byte, so bpp
// has to divide 8.
inline uint32_t bits_at(const uint8_t * row, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    return (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
}

// A view into the decoder's buffer that owns nothing; the image must stay open while it is in use.
struct Source {
    lv_color_format_t cf;
    const uint8_t * data;   // first row
    const uint8_t * palette;
    uint32_t stride;
    int32_t w;
    int32_t h;
    lv_color_t alpha_color; // the colour of alpha-only images
};

// Pixel (x, y) of the source as colour and alpha.
template <lv_color_format_t CF>
inline lv_color32_t fetch(const Source & s, int32_t x, int32_t y) {
    const uint8_t * row = s.data + (size_t)y * s.stride;
    // CF is a template argument, so the compiler can settle this switch and keep it out of the
    // pixel loop.
    switch(CF) {
        case LV_COLOR_FORMAT_RGB888: {
            const uint8_t * p = row + x * 3;
            return lv_color32_make(p[2], p[1], p[0], 0xFF);
        }
        case LV_COLOR_FORMAT_ARGB8888: {
            const uint8_t * p = row + x * 4;
            return lv_color32_make(p[2], p[1], p[0], p[3]);
        }
        case LV_COLOR_FORMAT_XRGB8888: {
            const uint8_t * p = row + x * 4;
            return lv_color32_make(p[2], p[1], p[0], 0xFF);
        }
        case LV_COLOR_FORMAT_L8: {
            uint8_t l = row[x];
            return lv_color32_make(l, l, l, 0xFF);
        }
        case LV_COLOR_FORMAT_AL88: {
            const uint8_t * p = row + x * 2;
            return lv_color32_make(p[0], p[0], p[0], p[1]);
        }
        case LV_COLOR_FORMAT_RGB565: {
            uint16_t v = (uint16_t)(row[x * 2] | (row[x * 2 + 1] << 8));
            uint8_t r = (uint8_t)((v >> 11) & 0x1F);
            uint8_t g = (uint8_t)((v >> 5) & 0x3F);
            uint8_t b = (uint8_t)(v & 0x1F);
            // Repeats the top bits in the low ones so that the full range is reached: 31 becomes
            // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            return lv_color32_make((uint8_t)((r << 3) | (r >> 2)), (uint8_t)((g << 2) | (g >> 4)),
                                   (uint8_t)((b << 3) | (b >> 2)), 0xFF);
        }
        case LV_COLOR_FORMAT_A8: {
            lv_color_t c = s.alpha_color;
            return lv_color32_make(c.red, c.green, c.blue, row[x]);
        }
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4: {
            uint32_t bpp = lv_color_format_get_bpp(CF);
            uint32_t v = bits_at(row, (uint32_t)x, bpp);
            lv_color_t c = s.alpha_color;
            // Stretches the value to 0..255: for A2, 2 becomes 2 * 255 / 3 = 170 and 3 becomes
            // 255.
            return lv_color32_make(c.red, c.green, c.blue, (uint8_t)(v * 255 / ((1u << bpp) - 1)));
        }
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4: return palette_at(s.palette, bits_at(row, (uint32_t)x, lv_color_format_get_bpp(CF)));
        case LV_COLOR_FORMAT_I8: return palette_at(s.palette, row[x]);
        default: return lv_color32_make(0, 0, 0, 0);
    }
}

// Two-step choice of the drawing loop: with_format picks the frame's pixel type P, then the call
// operator picks the source format. The clip and source are held by reference, so the object must
// not outlive the draw_image call that builds it.
struct ImageDraw {
    lv_layer_t * layer;
    const lv_draw_task_t * t;
    const lv_area_t & clip;
    const Source & src;
    int32_t ox; // where the image's pixel (0, 0) lies
    int32_t oy;

    template <typename P>
    void operator()() {
        switch(src.cf) {
            case LV_COLOR_FORMAT_RGB888: rows<P, LV_COLOR_FORMAT_RGB888>(); break;
            case LV_COLOR_FORMAT_ARGB8888: rows<P, LV_COLOR_FORMAT_ARGB8888>(); break;
            case LV_COLOR_FORMAT_XRGB8888: rows<P, LV_COLOR_FORMAT_XRGB8888>(); break;
            case LV_COLOR_FORMAT_L8: rows<P, LV_COLOR_FORMAT_L8>(); break;
            case LV_COLOR_FORMAT_AL88: rows<P, LV_COLOR_FORMAT_AL88>(); break;
            case LV_COLOR_FORMAT_RGB565: rows<P, LV_COLOR_FORMAT_RGB565>(); break;
            case LV_COLOR_FORMAT_A8: rows<P, LV_COLOR_FORMAT_A8>(); break;
            case LV_COLOR_FORMAT_A1: rows<P, LV_COLOR_FORMAT_A1>(); break;
            case LV_COLOR_FORMAT_A2: rows<P, LV_COLOR_FORMAT_A2>(); break;
            case LV_COLOR_FORMAT_A4: rows<P, LV_COLOR_FORMAT_A4>(); break;
            case LV_COLOR_FORMAT_I1: rows<P, LV_COLOR_FORMAT_I1>(); break;
            case LV_COLOR_FORMAT_I2: rows<P, LV_COLOR_FORMAT_I2>(); break;
            case LV_COLOR_FORMAT_I4: rows<P, LV_COLOR_FORMAT_I4>(); break;
            case LV_COLOR_FORMAT_I8: rows<P, LV_COLOR_FORMAT_I8>(); break;
            default: break;
        }
    }

    template <typename P, lv_color_format_t CF>
    void rows() {
        const lv_draw_image_dsc_t & d = t->u.image.dsc;
        uint32_t opa = d.opa;
        uint8_t mode = t->blend_mode;
        // Alpha-only images already get the recolour as their own colour through alpha_color, so
        // it is not mixed in a second time.
        bool recolor = d.recolor_opa > LV_OPA_MIN && !LV_COLOR_FORMAT_IS_ALPHA_ONLY(src.cf);
        bool tile = d.tile;
        // Whole rows can be copied only when source and frame share the 3-byte layout and nothing
        // changes a pixel on the way. Tiling is excluded because a row may then wrap around.
        bool opaque_copy = src.cf == LV_COLOR_FORMAT_RGB888 && !recolor && opa >= LV_OPA_MAX &&
                           mode == LV_BLEND_MODE_NORMAL && P::size == 3 && !tile;
        for(int32_t y = clip.y1; y <= clip.y2; y++) {
            int32_t sy = y - oy;
            // The remainder keeps the sign of sy in C++, so h is added and the remainder taken
            // again: with h = 10, 23 gives 3 and -3 gives 7.
            if(tile) sy = ((sy % src.h) + src.h) % src.h;
            if(sy < 0 || sy >= src.h) continue;
            uint8_t * p = pixel_at(layer, clip.x1, y, P::size);
            if(opaque_copy) {
                int32_t sx = clip.x1 - ox;
                // Has no check on sx: it relies on draw_image having cut the clip to the image's
                // width.
                lv_memcpy(p, src.data + (size_t)sy * src.stride + sx * 3, (size_t)lv_area_get_width(&clip) * 3);
                continue;
            }
            for(int32_t x = clip.x1; x <= clip.x2; x++, p += P::size) {
                int32_t sx = x - ox;
                if(tile) sx = ((sx % src.w) + src.w) % src.w;
                if(sx < 0 || sx >= src.w) continue;
                lv_color32_t c = fetch<CF>(src, sx, sy);
                uint32_t a = c.alpha;
                // Scales the pixel's alpha by the image's: 255 at opacity 128 gives 127. Skipped
                // at full opacity, where the shift would still lower 255 to 254.
                if(opa < LV_OPA_MAX) a = (a * opa) >> 8;
                if(a <= LV_OPA_MIN) continue;
                lv_color_t col = lv_color_make(c.red, c.green, c.blue);
                // Recolouring changes the source colour before it meets the frame and leaves the
                // alpha in a as it was.
                if(recolor) col = lv_color_mix(d.recolor, col, d.recolor_opa);
                // Normal mode takes the shorter path, which needs no per-channel choice of mode.
                if(mode == LV_BLEND_MODE_NORMAL) P::mix(p, P::prep(col), a);
                else P::blend(p, P::prep(col), a, mode);
            }
        }
    }
};

}  // namespace

void draw_image(lv_layer_t * layer, const lv_draw_task_t * t) {
    const lv_draw_buf_t * db = t->u.image.decoder.decoded;
    if(db == nullptr || db->data == nullptr) return;
    Source s;
    s.cf = (lv_color_format_t)db->header.cf;
    s.w = db->header.w;
    s.h = db->header.h;
    s.stride = db->header.stride;
    // An empty image would also make the tiling remainders divide by zero.
    if(s.w <= 0 || s.h <= 0) return;
    // Skips the palette, 16 * 4 = 64 bytes for I4, to reach the first row.
    uint32_t pal = LV_COLOR_INDEXED_PALETTE_SIZE(s.cf) * 4;
    s.palette = db->data;
    s.data = db->data + pal;
    s.alpha_color = t->u.image.dsc.recolor;

    lv_area_t img_area = t->area;
    if(!t->u.image.dsc.tile) {
        // Ends are inclusive: an image 20 wide at x1 = 10 ends at 29. A smaller task area cuts the
        // image instead of scaling it; a tiled image keeps the whole area.
        img_area.x2 = LV_MIN(img_area.x2, img_area.x1 + s.w - 1);
        img_area.y2 = LV_MIN(img_area.y2, img_area.y1 + s.h - 1);
    }
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &img_area, &t->clip_area)) return;
    // Keeps every pixel inside the buffer, as pixel_at requires.
    if(!lv_area_intersect(&clip, &clip, &layer->buf_area)) return;
    // The origin is the corner of the task's area, not of the clip, so a clipped image stays in
    // place: with the area at x = 10 and the clip at 15, drawing starts at source column 5.
    ImageDraw d{layer, t, clip, s, t->area.x1, t->area.y1};
    // A frame format that with_format does not know leaves the layer unchanged.
    with_format(layer->color_format, d);
}

}  // namespace lv_sw
