/*
 * Keeps a start count and a length in cycles, and compares the elapsed cycles with that length.
 */
#include "precise_timer.h"

#include <quor/core/check.h>
#include <quor_hal/quor_hal_cortex.h>

extern "C" {

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    uint32_t per_us = quor_hal_cpu_get_cycles_per_us();
    // The product must fit 32 bits; the zero test avoids a division by zero.
    quor_check(per_us == 0 || timeout_us <= 0xFFFFFFFFU / per_us);
    PreciseTimer t;
    t.data[0] = quor_hal_cpu_get_cycle_count();
    t.data[1] = timeout_us * per_us;
    return t;
}

bool precise_timer_is_expired(const PreciseTimer* timer) {
    quor_check(timer);
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 is 0x20 cycles.
    return quor_hal_cpu_get_cycle_count() - timer->data[0] >= timer->data[1];
}

bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerCondition condition, void* context) {
    quor_check(timer);
    quor_check(condition);
    for(;;) {
        if(condition(context)) return !precise_timer_is_expired(timer);
        if(precise_timer_is_expired(timer)) return false;
    }
}
}
