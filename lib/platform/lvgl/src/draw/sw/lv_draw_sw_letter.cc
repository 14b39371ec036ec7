// Text: lines are broken as the label measures them, and each glyph is
// blended from its packed bitmap (1, 2, 3, 4 or 8 bits per pixel) straight
// into the frame; compressed compiled-in glyphs are unpacked first.
#include "../../lv_internal.h"
#include "lv_draw_sw_blend.h"

namespace lv_sw {

namespace {

// Opacity of each pixel value at a bit depth.
const uint8_t opa2[4] = {0, 85, 170, 255};
// Each entry is v * 255 / 7 rounded to the nearest integer, so 2 gives 73 and the top value 7
// gives the full 255.
const uint8_t opa3[8] = {0, 36, 73, 109, 146, 182, 219, 255};
const uint8_t opa4[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};

// A view of one glyph's pixels. It owns nothing, so the bitmap must stay valid until glyph()
// returns.
struct Glyph {
    const uint8_t * bits; // packed, MSB first, rows not padded
    uint8_t bpp;          // 1..8, or 0 for one byte of opacity per pixel
};

// Fetches pixel i of a packed glyph as opacity 0..255.
template <int BPP>
inline uint32_t glyph_opa(const Glyph & g, uint32_t i) {
    switch(BPP) {
        case 1: return (g.bits[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
        // Four pixels share a byte, the first in the top bits: pixel 5 is in byte 1 and is shifted
        // down by 6 - 2 = 4.
        case 2: return opa2[(g.bits[i >> 2] >> (6 - ((i & 3) << 1))) & 3];
        case 4: return opa4[(g.bits[i >> 1] >> ((i & 1) ? 0 : 4)) & 0xF];
        case 8: return g.bits[i];
        case 3: {
            // Only a pixel that crosses into the next byte reads it.
            uint32_t bit = i * 3;
            // sh is where the pixel starts in its byte. Pixel 2 starts at bit 6, so it takes two
            // bits from this byte and one from the next; the 16-bit pair is then shifted right by
            // 13 - 6 = 7.
            uint32_t sh = bit & 7;
            uint32_t b0 = g.bits[bit >> 3];
            if(sh <= 5) return opa3[(b0 >> (5 - sh)) & 7];
            uint32_t v = (b0 << 8) | g.bits[(bit >> 3) + 1];
            return opa3[(v >> (13 - sh)) & 7];
        }
        default: return g.bits[i];
    }
}

// State shared by the glyphs of one label. operator() walks the lines and hands letters to
// draw_one, which ends in glyph or placeholder. clip and dsc are references, so the caller's
// objects must outlive the drawing.
struct LetterDraw {
    lv_layer_t * layer;
    const lv_draw_task_t * t;
    const lv_area_t & clip;
    const lv_draw_label_dsc_t & dsc;

    // Turns the run-time depth into a template argument once per glyph, so the pixel loop has no
    // depth to look up. Depth 0 and depth 8 both take the default, one byte per pixel.
    template <typename P>
    void glyph(int32_t gx, int32_t gy, const lv_font_glyph_dsc_t & g, const Glyph & bm, typename P::Src s) {
        switch(bm.bpp) {
            case 1: glyph_bpp<P, 1>(gx, gy, g, bm, s); break;
            case 2: glyph_bpp<P, 2>(gx, gy, g, bm, s); break;
            case 3: glyph_bpp<P, 3>(gx, gy, g, bm, s); break;
            case 4: glyph_bpp<P, 4>(gx, gy, g, bm, s); break;
            default: glyph_bpp<P, 8>(gx, gy, g, bm, s); break;
        }
    }

    template <typename P, int BPP>
    void glyph_bpp(int32_t gx, int32_t gy, const lv_font_glyph_dsc_t & g, const Glyph & bm, typename P::Src s) {
        int32_t w = g.box_w;
        int32_t h = g.box_h;
        int32_t x1 = LV_MAX(gx, clip.x1);
        int32_t x2 = LV_MIN(gx + w - 1, clip.x2);
        int32_t y1 = LV_MAX(gy, clip.y1);
        int32_t y2 = LV_MIN(gy + h - 1, clip.y2);
        // Nothing of the glyph is inside the clip. Returning here also keeps pixel_at from being
        // asked for a position outside it.
        if(x1 > x2 || y1 > y2) return;
        uint32_t opa = dsc.opa;
        uint8_t mode = t->blend_mode;
        for(int32_t y = y1; y <= y2; y++) {
            uint8_t * p = pixel_at(layer, x1, y, P::size);
            // Rows are packed without padding, so the index counts from the glyph's own corner
            // with w as the stride. With w = 5, two rows down and one column clipped off, it is 2
            // * 5 + 1 = 11.
            uint32_t i = (uint32_t)((y - gy) * w + (x1 - gx));
            for(int32_t x = x1; x <= x2; x++, i++, p += P::size) {
                uint32_t a = glyph_opa<BPP>(bm, i);
                if(a == 0) continue;
                // From LV_OPA_MAX up the coverage is used unchanged, since the shift by 8 would
                // darken it slightly. At opacity 128, full coverage becomes 255 * 128 >> 8 = 127.
                if(opa < LV_OPA_MAX) a = (a * opa) >> 8;
                if(mode == LV_BLEND_MODE_NORMAL) P::mix(p, s, a);
                else P::blend(p, s, a, mode);
            }
        }
    }

    // Draws a one-pixel outline of the glyph box for a letter the font lacks. There is no bitmap,
    // so the clip is tested per pixel.
    template <typename P>
    void placeholder(int32_t gx, int32_t gy, const lv_font_glyph_dsc_t & g, typename P::Src s) {
        int32_t w = g.box_w;
        int32_t h = g.box_h;
        for(int32_t y = gy; y < gy + h; y++) {
            if(y < clip.y1 || y > clip.y2) continue;
            for(int32_t x = gx; x < gx + w; x++) {
                if(x < clip.x1 || x > clip.x2) continue;
                bool edge = y == gy || y == gy + h - 1 || x == gx || x == gx + w - 1;
                if(edge) P::mix(pixel_at(layer, x, y, P::size), s, dsc.opa);
            }
        }
    }

    template <typename P>
    void draw_one(int32_t x, int32_t y, uint32_t letter, uint32_t next, typename P::Src s, uint8_t * scratch,
                size_t scratch_size) {
        const lv_font_t * font = dsc.font;
        lv_font_glyph_dsc_t g;
        bool found = lv_font_get_glyph_dsc(font, &g, letter, next);
        // A letter that was not found still goes on if the font offers a placeholder box for it.
        if(!found && !g.is_placeholder) return;
        if(g.box_w == 0 || g.box_h == 0) return;
        // The glyph may come from another font than the label's, so the baseline and the bitmap
        // must be taken from the font that supplied it.
        const lv_font_t * rf = g.resolved_font ? g.resolved_font : font;
        int32_t gx = x + g.ofs_x;
        int32_t gy = y + (rf->line_height - rf->base_line) - g.box_h - g.ofs_y;
        // Glyphs outside the clip are dropped before a bitmap is fetched or a buffer allocated.
        if(gx > clip.x2 || gy > clip.y2 || gx + g.box_w - 1 < clip.x1 || gy + g.box_h - 1 < clip.y1) return;
        if(g.is_placeholder) {
            placeholder<P>(gx, gy, g, s);
            return;
        }
        size_t px = (size_t)g.box_w * g.box_h;
        // Plain bitmaps are read in place from the font's own data, with no copy and nothing to
        // release.
        if(rf->get_glyph_bitmap == lv_font_get_bitmap_fmt_txt) {
            const lv_font_fmt_txt_dsc_t * fdsc = static_cast<const lv_font_fmt_txt_dsc_t *>(rf->dsc);
            const lv_font_fmt_txt_glyph_dsc_t * gd = &fdsc->glyph_dsc[g.gid.index];
            if(fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN) {
                Glyph bm{&fdsc->glyph_bitmap[gd->bitmap_index], (uint8_t)fdsc->bpp};
                glyph<P>(gx, gy, g, bm, s);
                return;
            }
        }
        // Anything else comes as one byte of opacity per pixel; a glyph
        // larger than the render thread's scratch gets a buffer of its own.
        uint8_t * own = nullptr;
        if(px > scratch_size) {
            own = static_cast<uint8_t *>(lv_malloc(px));
            // Without memory this one glyph is left out; draw_one returns and the line goes on.
            if(own == nullptr) return;
            scratch = own;
            scratch_size = px;
        }
        lv_draw_buf_t buf;
        // The stride is box_w, so rows follow each other without gaps, as the index in glyph_bpp
        // expects.
        lv_draw_buf_init(&buf, g.box_w, g.box_h, LV_COLOR_FORMAT_A8, g.box_w, scratch, (uint32_t)scratch_size);
        const void * bitmap = lv_font_get_glyph_bitmap(&g, &buf);
        if(bitmap != nullptr) {
            Glyph bm{static_cast<const uint8_t *>(bitmap), 0};
            glyph<P>(gx, gy, g, bm, s);
            lv_font_glyph_release_draw_data(&g);
        }
        lv_free(own);
    }

    template <typename P>
    void operator()() {
        const lv_font_t * font = dsc.font;
        const lv_area_t & coords = t->area;
        typename P::Src s = P::prep(dsc.color);
        int32_t max_w = lv_area_get_width(&coords);
        int32_t line_h = font->line_height + dsc.line_space;
        int32_t y = coords.y1 + dsc.ofs_y;
        // The render thread's stack is small: room for glyphs up to 32 x 32.
        uint8_t scratch[32 * 32];
        const char * txt = dsc.text;
        uint32_t start = 0;
        // Lines run downwards, so the first one that starts below the clip ends the work.
        while(txt[start] != '\0' && y <= clip.y2) {
            int32_t line_w = 0;
            uint32_t n = lv_text_get_next_line(&txt[start], LV_TEXT_LEN_MAX, font, dsc.letter_space, max_w, &line_w,
                                               dsc.flag);
            // A line that consumes no bytes would leave start where it is and loop forever.
            if(n == 0) break;
            // Lines above the clip are still measured, because the next line's start depends on
            // them, but their letters are skipped.
            if(y + font->line_height > clip.y1) {
                int32_t x = coords.x1;
                if(dsc.align == LV_TEXT_ALIGN_CENTER) x += (max_w - line_w) / 2;
                else if(dsc.align == LV_TEXT_ALIGN_RIGHT) x += max_w - line_w;
                x += dsc.ofs_x;
                uint32_t i = start;
                uint32_t end = start + n;
                int32_t line_x1 = x;
                while(i < end && x <= clip.x2) {
                    uint32_t letter = lv_text_encoded_next(txt, &i);
                    uint32_t j = i;
                    // j is a copy of i, so looking ahead does not consume the letter. At the end
                    // of the line next is 0, so no letter is paired with one from the following
                    // line.
                    uint32_t next = i < end ? lv_text_encoded_next(txt, &j) : 0;
                    if(letter == '\n' || letter == '\r') break;
                    draw_one<P>(x, y, letter, next, s, scratch, sizeof(scratch));
                    x += lv_font_get_glyph_width(font, letter, next) + dsc.letter_space;
                }
                if(dsc.decor & (LV_TEXT_DECOR_UNDERLINE | LV_TEXT_DECOR_STRIKETHROUGH)) {
                    int32_t thick = LV_MAX(font->underline_thickness, 1);
                    int32_t ly = (dsc.decor & LV_TEXT_DECOR_UNDERLINE)
                                     ? y + font->line_height - font->base_line - font->underline_position
                                     : y + (font->line_height - font->base_line) * 2 / 3;
                    for(int32_t yy = ly; yy < ly + thick; yy++) {
                        if(yy < clip.y1 || yy > clip.y2) continue;
                        for(int32_t xx = LV_MAX(line_x1, clip.x1); xx <= LV_MIN(line_x1 + line_w - 1, clip.x2); xx++)
                            P::mix(pixel_at(layer, xx, yy, P::size), s, dsc.opa);
                    }
                }
            }
            start += n;
            y += line_h;
        }
    }
};

}  // namespace

// The clip ends up inside the label, the task's clip and the layer's buffer, so the pixel loops
// need no further bounds checks. An empty intersection draws nothing.
void draw_label(lv_layer_t * layer, const lv_draw_task_t * t) {
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &t->area, &t->clip_area)) return;
    if(!lv_area_intersect(&clip, &clip, &layer->buf_area)) return;
    LetterDraw d{layer, t, clip, t->u.label};
    with_format(layer->color_format, d);
}

}  // namespace lv_sw
