/*
 * Rectangle arithmetic on integer pixel coordinates. Both corners belong to the area, so a width
 * is x2 - x1 + 1 and a single pixel has equal corners. The setters and combiners write through the
 * pointer they are given and the predicates only compare corners; no state is kept between calls.
 * Alignment computes a new top-left corner from two sizes and hands it to the position setter,
 * which restores the size around it, so that path moves an area without resizing it.
 */
#include "lv_area.h"

extern "C" {

void lv_area_set(lv_area_t * area_p, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area_p->x1 = x1;
    area_p->y1 = y1;
    area_p->x2 = x2;
    area_p->y2 = y2;
}

// The left edge stays and the right edge moves: x1 = 10 and w = 5 give x2 = 14. A width of 0 gives
// x2 = x1 - 1, which the width getter reads back as 0.
void lv_area_set_width(lv_area_t * area_p, int32_t w) { area_p->x2 = area_p->x1 + w - 1; }
void lv_area_set_height(lv_area_t * area_p, int32_t h) { area_p->y2 = area_p->y1 + h - 1; }

void lv_area_set_pos(lv_area_t * area_p, int32_t x, int32_t y) {
    // The size must be read before x1 and y1 change, because the getters derive it from both
    // corners.
    int32_t w = lv_area_get_width(area_p);
    int32_t h = lv_area_get_height(area_p);
    area_p->x1 = x;
    area_p->y1 = y;
    lv_area_set_width(area_p, w);
    lv_area_set_height(area_p, h);
}

uint32_t lv_area_get_size(const lv_area_t * area_p) {
    // Each side becomes unsigned before the multiplication, so a large product wraps instead of
    // overflowing a signed type. Columns 0..9 and rows 0..4 give 50.
    return (uint32_t)(area_p->x2 - area_p->x1 + 1) * (uint32_t)(area_p->y2 - area_p->y1 + 1);
}

// Each extra is applied on both sides, so the size changes by twice its value: 10..19 with w_extra
// 2 becomes 8..21, from 10 to 14 wide. Negative extras shrink the area.
void lv_area_increase(lv_area_t * area, int32_t w_extra, int32_t h_extra) {
    area->x1 -= w_extra;
    area->x2 += w_extra;
    area->y1 -= h_extra;
    area->y2 += h_extra;
}

void lv_area_move(lv_area_t * area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

bool lv_area_intersect(lv_area_t * res_p, const lv_area_t * a1_p, const lv_area_t * a2_p) {
    // All four edges are computed before the first store, so res_p may point to one of the inputs.
    int32_t x1 = LV_MAX(a1_p->x1, a2_p->x1);
    int32_t y1 = LV_MAX(a1_p->y1, a2_p->y1);
    int32_t x2 = LV_MIN(a1_p->x2, a2_p->x2);
    int32_t y2 = LV_MIN(a1_p->y2, a2_p->y2);
    // The result is stored even when the areas do not meet; its corners are then inverted, so
    // check the return value before using it.
    res_p->x1 = x1;
    res_p->y1 = y1;
    res_p->x2 = x2;
    res_p->y2 = y2;
    return x1 <= x2 && y1 <= y2;
}

// Gives the bounding box, including any gap between the two areas. Each result field depends only
// on the same field of the inputs, so the result may also be one of them.
void lv_area_join(lv_area_t * a_res_p, const lv_area_t * a1_p, const lv_area_t * a2_p) {
    a_res_p->x1 = LV_MIN(a1_p->x1, a2_p->x1);
    a_res_p->y1 = LV_MIN(a1_p->y1, a2_p->y1);
    a_res_p->x2 = LV_MAX(a1_p->x2, a2_p->x2);
    a_res_p->y2 = LV_MAX(a1_p->y2, a2_p->y2);
}

// The edges count as inside. The radius has no effect, so a point in a rounded-off corner still
// hits.
bool lv_area_is_point_on(const lv_area_t * a_p, const lv_point_t * p_p, int32_t radius) {
    (void)radius;
    return p_p->x >= a_p->x1 && p_p->x <= a_p->x2 && p_p->y >= a_p->y1 && p_p->y <= a_p->y2;
}

// One shared pixel is enough: columns 0..9 and 9..20 meet, 0..9 and 10..20 do not.
bool lv_area_is_on(const lv_area_t * a1_p, const lv_area_t * a2_p) {
    return a1_p->x1 <= a2_p->x2 && a1_p->x2 >= a2_p->x1 && a1_p->y1 <= a2_p->y2 && a1_p->y2 >= a2_p->y1;
}

bool lv_area_is_in(const lv_area_t * ain_p, const lv_area_t * aholder_p, int32_t radius) {
    (void)radius;
    return ain_p->x1 >= aholder_p->x1 && ain_p->y1 >= aholder_p->y1 && ain_p->x2 <= aholder_p->x2 &&
           ain_p->y2 <= aholder_p->y2;
}

// The exact opposite of lv_area_is_on, not of lv_area_is_in: a partly overlapping area is neither
// in nor out.
bool lv_area_is_out(const lv_area_t * aout_p, const lv_area_t * aholder_p, int32_t radius) {
    (void)radius;
    return !lv_area_is_on(aout_p, aholder_p);
}

bool lv_area_is_equal(const lv_area_t * a, const lv_area_t * b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

void lv_area_align(const lv_area_t * base, lv_area_t * to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y) {
    int32_t bw = lv_area_get_width(base);
    int32_t bh = lv_area_get_height(base);
    int32_t w = lv_area_get_width(to_align);
    int32_t h = lv_area_get_height(to_align);
    // x and y are first offsets from the top-left corner of base, so the cases that leave one at 0
    // align with its left or top edge.
    int32_t x = 0;
    int32_t y = 0;
    switch(align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT: break;
        // The halves are rounded separately: bw = 10 and w = 5 give 5 - 2 = 3, where halving the
        // difference would give 2.
        case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
        case LV_ALIGN_LEFT_MID: y = bh / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
        // An offset of -h puts the last row just above base, while bh in the bottom cases is the
        // first row below it, so without ofs_y the two neither overlap nor leave a gap.
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
    }
    // Only here do the offsets become absolute coordinates, shifted by the caller's ofs_x and
    // ofs_y.
    x += base->x1 + ofs_x;
    y += base->y1 + ofs_y;
    lv_area_set_pos(to_align, x, y);
}

}  // extern "C"
