// QuorTimer: a software timer run by the kernel's timer thread
// ("TimersSrv"), for code that is not on an event loop. Callbacks run on that
// thread and must hand work over rather than block.
#pragma once

#include "core_defines.h"

extern "C" {

typedef enum {
    QuorTimerTypeOnce = 0,
    QuorTimerTypePeriodic = 1,
} QuorTimerType;

typedef void (*QuorTimerCallback)(void* context);
typedef struct QuorTimer QuorTimer;

QuorTimer* quor_timer_alloc(QuorTimerCallback callback, QuorTimerType type, void* context);
QuorStatus quor_timer_start(QuorTimer* instance, uint32_t ticks);
QuorStatus quor_timer_stop(QuorTimer* instance);
bool quor_timer_is_running(QuorTimer* instance);
}
