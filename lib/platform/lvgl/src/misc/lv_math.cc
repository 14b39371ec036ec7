/*
 * Integer-only math for mapping, curves, roots, powers, sine and random numbers. Fractions are
 * held as scaled integers, with 1024 as one for the curves and 256 for lv_sqrt, and wide products
 * are made in 64 bits. The functions depend on their arguments alone, except for the random
 * generator, which keeps its state between calls.
 */
#include "lv_math.h"

extern "C" {

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    // These four tests clamp x for rising and falling input ranges. They also catch min_in ==
    // max_in for every x, so the division below never sees a zero delta_in.
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    int64_t delta_in = (int64_t)max_in - min_in;
    int64_t delta_out = (int64_t)max_out - min_out;
    // Falling range 10..0 to 0..100 with x = 7: (7 - 10) * 100 / -10 = 30.
    return (int32_t)(((int64_t)x - min_in) * delta_out / delta_in + min_out);
}

// Sums the four weighted terms of the cubic. Three factors of t or rem and the value carry 10
// fraction bits each, so 30 bits are shifted out, 20 per term and 10 at the end. For t = 512 and
// values 0, 0, 1024, 1024 the terms are 0, 0, 393216 and 131072, which gives 512.
int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3) {
    int64_t rem = LV_BEZIER_VAL_MAX - t;
    int64_t rem2 = rem * rem;
    int64_t rem3 = rem2 * rem;
    int64_t t2 = (int64_t)t * t;
    int64_t t3 = t2 * t;
    int64_t v1 = rem3 * u0 >> (2 * LV_BEZIER_VAL_SHIFT);
    int64_t v2 = 3 * rem2 * t * (int64_t)u1 >> (2 * LV_BEZIER_VAL_SHIFT);
    int64_t v3 = 3 * rem * t2 * u2 >> (2 * LV_BEZIER_VAL_SHIFT);
    int64_t v4 = t3 * u3 >> (2 * LV_BEZIER_VAL_SHIFT);
    return (int32_t)((v1 + v2 + v3 + v4) >> LV_BEZIER_VAL_SHIFT);
}

// The x of the curve grows monotonically with t: find t by bisection, then
// evaluate y at it.
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if(x <= 0) return 0;
    if(x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    int32_t lo = 0;
    int32_t hi = LV_BEZIER_VAL_MAX;
    // Keeps x(lo) below x and x(hi) at or above it, so hi ends as the smallest t that reaches x,
    // after ten halvings.
    while(hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if(lv_bezier3(mid, 0, (uint32_t)x1, x2, LV_BEZIER_VAL_MAX) < x) lo = mid;
        else hi = mid;
    }
    return lv_bezier3(hi, 0, (uint32_t)y1, y2, LV_BEZIER_VAL_MAX);
}

void lv_sqrt(uint32_t x, lv_sqrt_res_t * q, uint32_t mask) {
    // Result as 8.8 fixed point when mask is 0x800 or more, which is how the
    // renderer calls it.
    uint64_t v = (uint64_t)x << 16;
    // Finds the root bit by bit without division. For x = 2, v is 131072 and r ends as 362, so i =
    // 1 and f = 106, or 1 + 106/256.
    uint64_t r = 0;
    uint64_t bit = (uint64_t)1 << 62;
    while(bit > v) bit >>= 2;
    while(bit) {
        if(v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        }
        else {
            r >>= 1;
        }
        bit >>= 2;
    }
    (void)mask;
    q->i = (uint16_t)(r >> 8);
    q->f = (uint16_t)(r & 0xFF);
}

// Same method without fraction bits, rounded down: 10 gives 3. For 0, bit runs down to 0 and the
// result is 0.
int32_t lv_sqrt32(uint32_t x) {
    uint32_t r = 0;
    uint32_t bit = 1u << 30;
    while(bit > x) bit >>= 2;
    while(bit) {
        if(x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        }
        else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (int32_t)r;
}

// Squares base for each bit of exp and multiplies in those that are set: 3 to the 5th is 3 * 81. A
// zero or negative exp gives 1.
int32_t lv_pow(int64_t base, int8_t exp) {
    int64_t result = 1;
    while(exp > 0) {
        if(exp & 1) result *= base;
        exp >>= 1;
        base *= base;
    }
    return (int32_t)result;
}

// Quarter-wave table of sin in steps of one degree, scaled to 32768.
static const int16_t sin0_90[] = {
    0,     572,   1144,  1715,  2286,  2856,  3425,  3993,  4560,  5126,  5690,  6252,  6813,  7371,  7927,  8481,
    9032,  9580,  10126, 10668, 11207, 11743, 12275, 12803, 13328, 13848, 14364, 14876, 15383, 15886, 16383, 16876,
    17364, 17846, 18323, 18794, 19260, 19720, 20173, 20621, 21062, 21497, 21925, 22347, 22762, 23170, 23571, 23964,
    24351, 24730, 25101, 25465, 25821, 26169, 26509, 26841, 27165, 27481, 27788, 28087, 28377, 28659, 28932, 29196,
    29451, 29697, 29934, 30162, 30381, 30591, 30791, 30982, 31163, 31335, 31498, 31650, 31794, 31927, 32051, 32165,
    32269, 32364, 32448, 32523, 32587, 32642, 32687, 32722, 32747, 32762, 32767};

int32_t lv_trigo_sin(int16_t angle) {
    int32_t a = angle % 360;
    // The remainder keeps the sign of angle: -30 becomes 330 and yields -sin0_90[30], or -16383.
    if(a < 0) a += 360;
    if(a < 90) return sin0_90[a];
    if(a < 180) return sin0_90[180 - a];
    if(a < 270) return -sin0_90[a - 180];
    return -sin0_90[360 - a];
}

int32_t lv_trigo_cos(int16_t angle) { return lv_trigo_sin((int16_t)(angle + 90)); }

// Must not become 0: the shifts and XORs would keep it there, and lv_rand would then return min
// each time.
static uint32_t rand_seed = 0x1234ABCD;

void lv_rand_set_seed(uint32_t seed) { rand_seed = seed; }

uint32_t lv_rand(uint32_t min, uint32_t max) {
    rand_seed ^= rand_seed << 13;
    rand_seed ^= rand_seed >> 17;
    rand_seed ^= rand_seed << 5;
    if(max <= min) return min;
    // Both ends are included: 10 and 12 take the remainder by 3 and give 10, 11 or 12.
    return (rand_seed % (max - min + 1)) + min;
}

}  // extern "C"
