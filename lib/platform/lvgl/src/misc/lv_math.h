/* Integer helpers: mapping, square root, the cubic Bezier of the paths. */
#ifndef LV_MATH_H
#define LV_MATH_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TRIGO_SIN_MAX 32768
#define LV_TRIGO_SHIFT 15
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1L << LV_BEZIER_VAL_SHIFT)
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f) * LV_BEZIER_VAL_MAX))

typedef struct {
    uint16_t i;
    uint16_t f;
} lv_sqrt_res_t;

/* Maps x from [min_in, max_in] to [min_out, max_out], clamped. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
/* Cubic Bezier through (0,0), (u0,u1), (u2,u3), (1,1); t and the result in 0..LV_BEZIER_VAL_MAX. */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3);
/* Square root of x; mask selects the precision as in the original (0x8000 for 8.8 bits). */
void lv_sqrt(uint32_t x, lv_sqrt_res_t * q, uint32_t mask);
int32_t lv_sqrt32(uint32_t x);
int32_t lv_pow(int64_t base, int8_t exp);
int32_t lv_trigo_sin(int16_t angle);
int32_t lv_trigo_cos(int16_t angle);
uint32_t lv_rand(uint32_t min, uint32_t max);
void lv_rand_set_seed(uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif
