#include "lv_tick.h"

namespace {
volatile uint32_t sys_time = 0;
lv_tick_get_cb_t tick_get_cb = nullptr;
lv_delay_cb_t delay_cb = nullptr;
}  // namespace

extern "C" {

void lv_tick_inc(uint32_t tick_period) { sys_time = sys_time + tick_period; }

uint32_t lv_tick_get(void) {
    if(tick_get_cb) return tick_get_cb();
    return sys_time;
}

uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_tick_set_cb(lv_tick_get_cb_t cb) { tick_get_cb = cb; }
lv_tick_get_cb_t lv_tick_get_cb(void) { return tick_get_cb; }

void lv_delay_set_cb(lv_delay_cb_t cb) { delay_cb = cb; }

// Without a delay hook the wait spins on the tick, as on a bare device.
void lv_delay_ms(uint32_t ms) {
    if(delay_cb) {
        delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}

}  // extern "C"
