/*
 * Wraps a FreeRTOS event group as a set of 24 flags that tasks can wait on and that an event loop
 * can watch. Each call that changes or reads flags picks the interrupt variant when running in an
 * interrupt or with interrupts masked; allocating, freeing and waiting are refused there by a
 * fatal check. Changes made from a task also notify the event loop link.
 */
#include "event_flag.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/rtos.h>

#define QUOR_EVENT_FLAG_MAX_BITS_EVENT_GROUPS 24U
// FreeRTOS keeps the top eight bits of a 32-bit event group for itself, so flags there are
// rejected: bit 23 is the highest usable one.
#define QUOR_EVENT_FLAG_INVALID_BITS (~((1UL << QUOR_EVENT_FLAG_MAX_BITS_EVENT_GROUPS) - 1U))

struct QuorEventFlag {
    StaticEventGroup_t container;
    QuorEventLoopLink event_loop_link;
};

extern "C" {

QuorEventFlag* quor_event_flag_alloc(void) {
    quor_check(!quor_kernel_is_irq_or_masked());
    auto* f = static_cast<QuorEventFlag*>(quor_malloc(sizeof(QuorEventFlag)));
    // The group lives inside the allocated object, so its handle must equal the container's
    // address; later calls rely on this by passing that address.
    quor_check(xEventGroupCreateStatic(&f->container) == &f->container);
    return f;
}

void quor_event_flag_free(QuorEventFlag* instance) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(instance);
    // An object still linked to an event loop must not be freed, as the loop would keep pointing
    // at released memory.
    quor_check(instance->event_loop_link.item_in == nullptr && instance->event_loop_link.item_out == nullptr);
    vEventGroupDelete(&instance->container);
    quor_free(instance);
}

uint32_t quor_event_flag_set(QuorEventFlag* instance, uint32_t flags) {
    quor_check(instance);
    quor_check((flags & QUOR_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t rflags;
    if(quor_kernel_is_irq_or_masked()) {
        // Deferred to the timer task; the bits are not visible yet.
        BaseType_t woken = pdFALSE;
        if(xEventGroupSetBitsFromISR(&instance->container, flags, &woken) == pdFAIL) return QuorFlagErrorResource;
        portYIELD_FROM_ISR(woken);
        return flags;
    }
    QUOR_CRITICAL_ENTER();
    rflags = xEventGroupSetBits(&instance->container, flags);
    // A waiting task may have consumed the bits during the call, so the loop is told only if some
    // of them remain set. The critical section keeps the change and the notification together.
    if(rflags & flags) quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventIn);
    QUOR_CRITICAL_EXIT();
    return rflags;
}

uint32_t quor_event_flag_clear(QuorEventFlag* instance, uint32_t flags) {
    quor_check(instance);
    quor_check((flags & QUOR_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t rflags;
    if(quor_kernel_is_irq_or_masked()) {
        // Read first, because the clear is deferred to the timer task; the result is thus the
        // flags before clearing, as in the task path.
        rflags = xEventGroupGetBitsFromISR(&instance->container);
        if(xEventGroupClearBitsFromISR(&instance->container, flags) == pdFAIL) return QuorFlagErrorResource;
        portYIELD_FROM_ISR(pdTRUE);
        return rflags;
    }
    QUOR_CRITICAL_ENTER();
    rflags = xEventGroupClearBits(&instance->container, flags);
    if(rflags & flags) quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    QUOR_CRITICAL_EXIT();
    return rflags;
}

uint32_t quor_event_flag_get(QuorEventFlag* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) return xEventGroupGetBitsFromISR(&instance->container);
    return xEventGroupGetBits(&instance->container);
}

uint32_t quor_event_flag_wait(QuorEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(instance);
    quor_check((flags & QUOR_EVENT_FLAG_INVALID_BITS) == 0);
    BaseType_t wait_all = (options & QuorFlagWaitAll) ? pdTRUE : pdFALSE;
    BaseType_t clear = (options & QuorFlagNoClear) ? pdFALSE : pdTRUE;
    uint32_t rflags = xEventGroupWaitBits(&instance->container, flags, clear, wait_all, timeout);
    // The kernel returns the current bits on timeout too, so the condition is tested again. With
    // flags 0x3 and only 0x1 set, waiting for any succeeds and waiting for all fails.
    bool met = wait_all ? (flags & rflags) == flags : (flags & rflags) != 0;
    // A zero timeout is a poll, and its failure is reported as a resource error instead of a
    // timeout.
    if(!met) return timeout ? QuorFlagErrorTimeout : QuorFlagErrorResource;
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return rflags;
}
}
