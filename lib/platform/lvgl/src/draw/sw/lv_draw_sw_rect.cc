// Rectangles: spans of one colour (or of a gradient) with anti-aliased
// rounded corners; borders as the outer rounded shape minus the inner one.
#include "../../lv_internal.h"
#include "lv_draw_sw_blend.h"

namespace lv_sw {

namespace {

// Coverage of the pixels of a corner: tab[cy * r + cx] for the pixel cx
// columns and cy rows in from the corner.
struct Corner {
    int32_t r = 0;
    // Radii up to 32 fit in the object itself; larger ones get a heap table, which the destructor
    // frees.
    uint8_t local[32 * 32];
    uint8_t * tab = local;

    // Works in sixteenths of a pixel, from the pixel's centre to the centre of the corner circle.
    // For r = 5, cx = 0, cy = 2: dx = 72, dy = 40, d = 82, so cov = 80 + 8 - 82 = 6 and the entry
    // is 6 * 255 / 16 = 95.
    explicit Corner(int32_t radius) : r(radius) {
        // A square corner has no table; cov_at returns before reading it when r is 0.
        if(r <= 0) return;
        if(r > 32) tab = static_cast<uint8_t *>(lv_malloc((size_t)r * r));
        for(int32_t cy = 0; cy < r; cy++) {
            for(int32_t cx = 0; cx < r; cx++) {
                int32_t dx = r * 16 - (cx * 16 + 8);
                int32_t dy = r * 16 - (cy * 16 + 8);
                int32_t d = lv_sqrt32((uint32_t)(dx * dx + dy * dy));
                int32_t cov = r * 16 + 8 - d;
                tab[cy * r + cx] = (uint8_t)(cov <= 0 ? 0 : cov >= 16 ? 255 : cov * 255 / 16);
            }
        }
    }
    ~Corner() {
        if(tab != local) lv_free(tab);
    }
    // tab may point at this object's own local array or at a heap block it frees, so a plain copy
    // would end up with a dangling or doubly freed pointer.
    Corner(const Corner &) = delete;
    Corner & operator=(const Corner &) = delete;
};

// Limits the radius to half the shorter side, so that the corner squares do not overlap: a 10 x 7
// area allows 3. Negative radii become 0.
int32_t clamp_radius(int32_t r, const lv_area_t & a) {
    int32_t w = lv_area_get_width(&a);
    int32_t h = lv_area_get_height(&a);
    int32_t m = LV_MIN(w, h) / 2;
    if(r > m) r = m;
    return r < 0 ? 0 : r;
}

// Coverage of one pixel by the rounded shape: 0 outside the area, 255 away from the corners, and a
// table entry within them. An area whose edges have crossed gives 0 for all pixels.
uint8_t cov_at(const lv_area_t & a, const Corner & c, int32_t x, int32_t y) {
    if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    int32_t r = c.r;
    if(r == 0) return 255;
    int32_t cx;
    // The one table serves all four corners, since the distance is counted inwards from the
    // nearest edge. With x1 = 10, x2 = 29 and r = 4, columns 11 and 28 both give cx = 1.
    if(x < a.x1 + r) cx = x - a.x1;
    else if(x > a.x2 - r) cx = a.x2 - x;
    else return 255;
    int32_t cy;
    if(y < a.y1 + r) cy = y - a.y1;
    else if(y > a.y2 - r) cy = a.y2 - y;
    else return 255;
    return c.tab[cy * r + cx];
}

// Colour and opacity of a gradient at pos (0..255).
void grad_at(const lv_grad_dsc_t & g, int32_t pos, lv_color_t & c, lv_opa_t & o) {
    int n = g.stops_count;
    // Positions up to the first stop take its colour. This also settles gradients with fewer than
    // two stops, so the search below has a pair to work with.
    if(n <= 1 || pos <= g.stops[0].frac) {
        c = g.stops[0].color;
        o = g.stops[0].opa;
        return;
    }
    if(pos >= g.stops[n - 1].frac) {
        c = g.stops[n - 1].color;
        o = g.stops[n - 1].opa;
        return;
    }
    // Finds the first stop at or after pos; the colour is mixed between it and the one before.
    int i = 1;
    while(i < n - 1 && pos > g.stops[i].frac) i++;
    const lv_gradient_stop_t & s0 = g.stops[i - 1];
    const lv_gradient_stop_t & s1 = g.stops[i];
    int32_t span = s1.frac - s0.frac;
    // Share of the later stop: between stops at 0 and 128, pos 64 gives 64 * 255 / 128 = 127. A
    // span of zero takes the later stop whole and avoids dividing by zero.
    int32_t mix = span > 0 ? (pos - s0.frac) * 255 / span : 255;
    c = lv_color_mix(s1.color, s0.color, (uint8_t)mix);
    // The difference is signed, because opacity may fall along the gradient: from 255 to 0 at mix
    // 127 the result is 128.
    o = (lv_opa_t)(s0.opa + ((int32_t)s1.opa - s0.opa) * mix / 255);
}

// 255 counts as exactly one, so full coverage or full opacity leaves the other value unchanged;
// the shift alone would turn 255 * 255 into 254. Otherwise 128 and 128 give 64.
uint32_t mul_opa(uint32_t a, uint32_t b) {
    if(a >= 255) return b;
    if(b >= 255) return a;
    return (a * b) >> 8;
}

// Returns false when nothing is left to draw. Limiting to buf_area matters because the callers
// write straight into the layer's memory.
bool clip_to_buffer(const lv_layer_t * layer, const lv_draw_task_t * t, const lv_area_t & area, lv_area_t & clip) {
    if(!lv_area_intersect(&clip, &area, &t->clip_area)) return false;
    return lv_area_intersect(&clip, &clip, &layer->buf_area);
}

// Fills a rounded area row by row. Radius and gradient positions are taken from area, while the
// loops run over clip, so a part redrawn alone matches the whole.
struct FillDraw {
    lv_layer_t * layer;
    const lv_draw_task_t * t;
    const lv_area_t & area;
    const lv_area_t & clip;
    const Corner & corner;

    template <typename P>
    void operator()() {
        const lv_draw_fill_task_dsc_t & d = t->u.fill;
        uint8_t mode = t->blend_mode;
        bool normal = mode == LV_BLEND_MODE_NORMAL;
        int32_t w = lv_area_get_width(&area);
        int32_t h = lv_area_get_height(&area);
        int32_t r = corner.r;
        typename P::Src solid = P::prep(d.color);
        uint32_t opa = d.opa;
        bool hor = d.grad.dir == LV_GRAD_DIR_HOR;
        bool ver = d.grad.dir == LV_GRAD_DIR_VER;

        // A horizontal gradient is the same in every row: once per column.
        int32_t cw = lv_area_get_width(&clip);
        // Indexed by x - clip.x1, with one entry per visible column.
        typename P::Src * col_src = nullptr;
        uint8_t * col_opa = nullptr;
        if(hor) {
            col_src = static_cast<typename P::Src *>(lv_malloc(sizeof(typename P::Src) * (size_t)cw));
            col_opa = static_cast<uint8_t *>(lv_malloc((size_t)cw));
            for(int32_t i = 0; i < cw; i++) {
                // Position within the full area, not the clip: in a width of 101, column 50 gives
                // 50 * 255 / 100 = 127. A single column would divide by zero, so it takes position
                // 0.
                int32_t pos = w > 1 ? (clip.x1 + i - area.x1) * 255 / (w - 1) : 0;
                lv_color_t c;
                lv_opa_t o;
                grad_at(d.grad, pos, c, o);
                col_src[i] = P::prep(c);
                col_opa[i] = (uint8_t)mul_opa(o, opa);
            }
        }

        for(int32_t y = clip.y1; y <= clip.y2; y++) {
            uint8_t * row = pixel_at(layer, clip.x1, y, P::size);
            typename P::Src s = solid;
            uint32_t row_opa = opa;
            if(ver) {
                // A vertical gradient has one colour per row, so it is computed here rather than
                // in a table.
                int32_t pos = h > 1 ? (y - area.y1) * 255 / (h - 1) : 0;
                lv_color_t c;
                lv_opa_t o;
                grad_at(d.grad, pos, c, o);
                s = P::prep(c);
                row_opa = mul_opa(o, opa);
            }
            bool corner_row = r > 0 && (y < area.y1 + r || y > area.y2 - r);
            // The middle of the row has full coverage.
            int32_t mx1 = clip.x1;
            int32_t mx2 = clip.x2;
            if(corner_row) {
                // In a corner row the r columns at each side need the coverage table. If the clip
                // lies wholly inside a corner, mx1 ends up past mx2 and there is no middle.
                mx1 = LV_MAX(clip.x1, area.x1 + r);
                mx2 = LV_MIN(clip.x2, area.x2 - r);
            }
            for(int32_t x = clip.x1; x <= clip.x2; x++) {
                // The middle is drawn in one go when its colour is constant and the blend mode is
                // normal. Setting x to mx2 lets the loop's own increment resume at the right-hand
                // corner.
                if(x == mx1 && mx1 <= mx2 && !hor && normal) {
                    int32_t n = mx2 - mx1 + 1;
                    uint8_t * p = row + (size_t)(x - clip.x1) * P::size;
                    if(row_opa >= LV_OPA_MAX) P::fill(p, s, n);
                    else
                        for(int32_t i = 0; i < n; i++) P::mix(p + i * P::size, s, row_opa);
                    x = mx2;
                    continue;
                }
                uint32_t cov = (x >= mx1 && x <= mx2) ? 255 : cov_at(area, corner, x, y);
                if(cov == 0) continue;
                uint8_t * p = row + (size_t)(x - clip.x1) * P::size;
                if(hor) {
                    uint32_t a = mul_opa(cov, col_opa[x - clip.x1]);
                    if(normal) P::mix(p, col_src[x - clip.x1], a);
                    else P::blend(p, col_src[x - clip.x1], a, mode);
                }
                else {
                    uint32_t a = mul_opa(cov, row_opa);
                    if(normal) P::mix(p, s, a);
                    else P::blend(p, s, a, mode);
                }
            }
        }
        lv_free(col_src);
        lv_free(col_opa);
    }
};

// Paints the outer shape's coverage minus the inner's, which also gives smooth edges on both sides
// of the line.
struct BorderDraw {
    lv_layer_t * layer;
    const lv_draw_task_t * t;
    const lv_area_t & outer;
    const lv_area_t & inner;
    const lv_area_t & clip;
    const Corner & co;
    const Corner & ci;

    template <typename P>
    void operator()() {
        const lv_draw_border_task_dsc_t & d = t->u.border;
        uint8_t mode = t->blend_mode;
        typename P::Src s = P::prep(d.color);
        for(int32_t y = clip.y1; y <= clip.y2; y++) {
            uint8_t * row = pixel_at(layer, clip.x1, y, P::size);
            // Inner columns of full coverage are skipped.
            int32_t fx1 = 1;
            // 1..0 is an empty range, so rows above or below the inner area skip nothing.
            int32_t fx2 = 0;
            if(y >= inner.y1 && y <= inner.y2 && inner.x1 <= inner.x2) {
                bool corner_row = ci.r > 0 && (y < inner.y1 + ci.r || y > inner.y2 - ci.r);
                // In the inner shape's corner rows, the curved columns at each end are kept out of
                // the skipped range, as they may be partly covered by the border.
                fx1 = corner_row ? inner.x1 + ci.r : inner.x1;
                fx2 = corner_row ? inner.x2 - ci.r : inner.x2;
            }
            for(int32_t x = clip.x1; x <= clip.x2; x++) {
                if(x >= fx1 && x <= fx2) {
                    // Jumps to the last column of the hole; the loop's increment then continues on
                    // the right-hand side.
                    x = fx2;
                    continue;
                }
                uint32_t o = cov_at(outer, co, x, y);
                if(o == 0) continue;
                uint32_t i = cov_at(inner, ci, x, y);
                // An edge pixel with outer coverage 255 and inner coverage 95 keeps 160. Where the
                // inner shape covers as much as the outer, nothing is painted.
                uint32_t cov = o > i ? o - i : 0;
                if(cov == 0) continue;
                uint32_t a = mul_opa(cov, d.opa);
                uint8_t * p = row + (size_t)(x - clip.x1) * P::size;
                if(mode == LV_BLEND_MODE_NORMAL) P::mix(p, s, a);
                else P::blend(p, s, a, mode);
            }
        }
    }
};

}  // namespace

// The radius is limited by the task's full area, so clipping does not change the shape of the
// corners.
void draw_fill(lv_layer_t * layer, const lv_draw_task_t * t) {
    lv_area_t clip;
    if(!clip_to_buffer(layer, t, t->area, clip)) return;
    Corner corner(clamp_radius(t->u.fill.radius, t->area));
    FillDraw f{layer, t, t->area, clip, corner};
    with_format(layer->color_format, f);
}

void draw_border(lv_layer_t * layer, const lv_draw_task_t * t) {
    const lv_draw_border_task_dsc_t & d = t->u.border;
    lv_area_t clip;
    if(!clip_to_buffer(layer, t, t->area, clip)) return;
    const lv_area_t & outer = t->area;
    int32_t r = clamp_radius(d.radius, outer);
    // A side without border: the inner shape reaches past the outer one there.
    int32_t far = r + d.width + 1;
    lv_area_t inner = outer;
    inner.x1 += (d.side & LV_BORDER_SIDE_LEFT) ? d.width : -far;
    inner.x2 -= (d.side & LV_BORDER_SIDE_RIGHT) ? d.width : -far;
    inner.y1 += (d.side & LV_BORDER_SIDE_TOP) ? d.width : -far;
    inner.y2 -= (d.side & LV_BORDER_SIDE_BOTTOM) ? d.width : -far;
    // Keeps the inner curve concentric with the outer: radius 10 and width 3 give 7. A border
    // wider than the radius goes negative, which clamp_radius turns into a square corner.
    int32_t ri = r - d.width;
    if(d.side != LV_BORDER_SIDE_FULL) ri = r;
    Corner co(r);
    // A border too wide for its area leaves the inner edges crossed. It then has no coverage, and
    // the whole outer shape is painted.
    Corner ci(inner.x1 <= inner.x2 && inner.y1 <= inner.y2 ? clamp_radius(ri, inner) : 0);
    BorderDraw b{layer, t, outer, inner, clip, co, ci};
    with_format(layer->color_format, b);
}

}  // namespace lv_sw
