/* The millisecond clock and the delay hook. */
#ifndef LV_TICK_H
#define LV_TICK_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/* Advances the internal clock (when no tick callback is set). */
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
/* Milliseconds since prev_tick, across the 32-bit wrap. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_tick_set_cb(lv_tick_get_cb_t cb);
lv_tick_get_cb_t lv_tick_get_cb(void);
void lv_delay_ms(uint32_t ms);
void lv_delay_set_cb(lv_delay_cb_t cb);

#ifdef __cplusplus
}
#endif

#endif
