/*
 * Wraps thread start and teardown, software-raised interrupts and a busy wait, so that a test can
 * arrange which code runs when.
 */
#include "on_target.h"

#include <quor/core/kernel.h>

namespace on_target {

QuorThread* start(const char* name, QuorThreadCallback fn, void* context, QuorThreadPriority priority,
                  uint32_t stack) {
    QuorThread* t = quor_thread_alloc_ex(name, stack, fn, context);
    quor_thread_set_priority(t, priority);
    quor_thread_start(t);
    return t;
}

void finish(QuorThread* thread) {
    quor_thread_join(thread);
    quor_thread_free(thread);
}

void raise_interrupt(QuorHalInterruptId id) {
    // NVIC software trigger interrupt register.
    *reinterpret_cast<volatile uint32_t*>(0xE000EF00) = quor_hal_interrupt_get_irq(id);
    // Without the barriers the next instructions could run before the pended interrupt is taken,
    // and a trace would lose its order.
    __asm volatile("dsb\n isb" ::: "memory");
}

void spin_ticks(uint32_t ticks) {
    uint32_t t0 = quor_get_tick();
    while(quor_get_tick() - t0 < ticks) {
    }
}

} // namespace on_target
