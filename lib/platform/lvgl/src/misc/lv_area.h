/* Points, areas, alignments and the coordinate encoding (pixels,
 * percentages, content size). */
#ifndef LV_AREA_H
#define LV_AREA_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    lv_value_precise_t x;
    lv_value_precise_t y;
} lv_point_precise_t;

/* Both corners are inclusive. An empty width is stored as x2 = x1 - 1, so all-zero fields describe
   one pixel, not an empty area. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* The plain values place an area within the edges of the base, the OUT ones beside it. In the OUT
   names the first word is the side and the second the alignment along that side. lv_area_align
   treats LV_ALIGN_DEFAULT as top left. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,

    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

/* One bit per side, so directions combine with | and are tested with &. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* Coordinates carry their kind in the top bits: plain pixels, or a
 * "special" value (a percentage or the content size). */
#define LV_COORD_TYPE_SHIFT (29U)
/* Covers bits 29 and 30 only. The sign bit stays outside, so LV_COORD_PLAIN leaves a negative
   number negative. */
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x) & LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
/* A negative pixel value within the coordinate range has bits 29 and 30 both set in two's
   complement, as -1 does. That is why two type patterns count as pixels. */
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)

/* 2^29 - 1 = 536870911, the largest number that leaves both type bits clear. Pixel values beyond
   this range would be read as another kind. */
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)

/* Takes the one payload above LV_PCT_STORED_MAX, so it is special without passing LV_COORD_IS_PCT. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)

#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
/* The payload range is split in two: 0..268435455 holds positive percentages, the part above it
   negative ones. */
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* A negative percentage is stored as LV_PCT_POS_MAX - x, so -10 becomes 268435465 and
   LV_COORD_GET_PCT turns it back into -10. Both signs are clamped to LV_PCT_POS_MAX, which keeps
   the payload clear of LV_SIZE_CONTENT. The argument is evaluated more than once. */
#define LV_PCT(x) \
    (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - LV_MAX((x), -LV_PCT_POS_MAX)) : LV_MIN((x), LV_PCT_POS_MAX))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
/* Meaningful only for values that pass LV_COORD_IS_PCT; it does not check the kind itself. */
#define LV_COORD_GET_PCT(x) (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))

static inline int32_t lv_pct(int32_t x) { return LV_PCT(x); }
static inline int32_t lv_pct_to_px(int32_t v, int32_t base) {
    /* The product is formed in 64 bits because percentage times base can exceed 32. The division
       truncates toward zero: 50 percent of 240 is 120, -33 percent of 10 is -3. */
    if(LV_COORD_IS_PCT(v)) return (int32_t)(((int64_t)LV_COORD_GET_PCT(v) * base) / 100);
    /* Pixels and LV_SIZE_CONTENT come back unchanged, so a caller must handle content size
       separately. */
    return v;
}

void lv_area_set(lv_area_t * area_p, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
static inline void lv_area_copy(lv_area_t * dest, const lv_area_t * src) { *dest = *src; }
static inline int32_t lv_area_get_width(const lv_area_t * a) { return a->x2 - a->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t * a) { return a->y2 - a->y1 + 1; }
void lv_area_set_width(lv_area_t * area_p, int32_t w);
void lv_area_set_height(lv_area_t * area_p, int32_t h);
void lv_area_set_pos(lv_area_t * area_p, int32_t x, int32_t y);
uint32_t lv_area_get_size(const lv_area_t * area_p);
void lv_area_increase(lv_area_t * area, int32_t w_extra, int32_t h_extra);
void lv_area_move(lv_area_t * area, int32_t x_ofs, int32_t y_ofs);
/* The common part of a1 and a2 into res; false when they do not meet. */
bool lv_area_intersect(lv_area_t * res_p, const lv_area_t * a1_p, const lv_area_t * a2_p);
void lv_area_join(lv_area_t * a_res_p, const lv_area_t * a1_p, const lv_area_t * a2_p);
bool lv_area_is_point_on(const lv_area_t * a_p, const lv_point_t * p_p, int32_t radius);
bool lv_area_is_on(const lv_area_t * a1_p, const lv_area_t * a2_p);
/* Whether ain is fully inside aholder (radius ignored: corners are not cut). */
bool lv_area_is_in(const lv_area_t * ain_p, const lv_area_t * aholder_p, int32_t radius);
bool lv_area_is_out(const lv_area_t * aout_p, const lv_area_t * aholder_p, int32_t radius);
bool lv_area_is_equal(const lv_area_t * a, const lv_area_t * b);
void lv_area_align(const lv_area_t * base, lv_area_t * to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);

#ifdef __cplusplus
}
#endif

#endif
