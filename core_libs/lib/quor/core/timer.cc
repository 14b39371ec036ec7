/*
 * Wraps a kernel software timer in one heap block that holds the timer's static storage, the
 * callback and its context. The block's address is stored as the timer id, which is how trampoline
 * gets from the kernel's handle back to the callback. A new timer stays dormant until
 * quor_timer_start.
 */
#include "timer.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/rtos.h>

struct QuorTimer {
    // Its address serves as the timer handle in the calls below.
    StaticTimer_t container;
    QuorTimerCallback callback;
    void* context;
};

namespace {
void trampoline(TimerHandle_t handle) {
    auto* timer = static_cast<QuorTimer*>(pvTimerGetTimerID(handle));
    quor_check(timer);
    timer->callback(timer->context);
}
} // namespace

extern "C" {

QuorTimer* quor_timer_alloc(QuorTimerCallback callback, QuorTimerType type, void* context) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(callback);
    auto* t = static_cast<QuorTimer*>(quor_malloc(sizeof(QuorTimer)));
    t->callback = callback;
    t->context = context;
    // The period is a placeholder: start sets the real one.
    quor_check(xTimerCreateStatic(nullptr, 1, type == QuorTimerTypePeriodic ? pdTRUE : pdFALSE, t, trampoline,
                                  &t->container) == &t->container);
    return t;
}

QuorStatus quor_timer_start(QuorTimer* instance, uint32_t ticks) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(instance);
    quor_check(ticks != QuorWaitForever);
    // Changing the period also starts a dormant timer, or restarts a running one from now.
    if(xTimerChangePeriod(&instance->container, ticks, QuorWaitForever) != pdPASS) return QuorStatusErrorResource;
    return QuorStatusOk;
}

QuorStatus quor_timer_stop(QuorTimer* instance) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(instance);
    // Success means the command was queued for the timer thread, not that it was already carried
    // out.
    quor_check(xTimerStop(&instance->container, QuorWaitForever) == pdPASS);
    return QuorStatusOk;
}

bool quor_timer_is_running(QuorTimer* instance) {
    quor_check(instance);
    return xTimerIsTimerActive(&instance->container) == pdTRUE;
}
}
