// Microsecond time-outs on the CPU cycle counter.
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint32_t data[2]; // start cycle count, time-out in cycles
} PreciseTimer;

typedef bool (*PreciseTimerCondition)(void* context);

PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(const PreciseTimer* timer);
// Polls `condition` until it holds or the timer expires; true only if it
// held before the time-out.
bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerCondition condition, void* context);
}
