/*
 * Wraps a FreeRTOS semaphore and ties it to the event loop. Threads and interrupt handlers use the
 * same acquire and release calls, which pick the matching kernel function. A successful acquire
 * reports Out, since there is room for a release, and a successful release reports In, since there
 * is a count to take. The event loop reads the current state through the contract at the end.
 */
#include "semaphore.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/rtos.h>

struct QuorSemaphore {
    // The kernel object lives inside this structure, and its address serves as the kernel handle.
    StaticSemaphore_t container;
    QuorEventLoopLink event_loop_link;
};

extern "C" {

QuorSemaphore* quor_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(max_count > 0 && initial_count <= max_count);
    auto* s = static_cast<QuorSemaphore*>(quor_malloc(sizeof(QuorSemaphore)));
    if(max_count == 1) {
        quor_check(xSemaphoreCreateBinaryStatic(&s->container) == &s->container);
        // A binary semaphore is created empty, so an initial count of 1 has to be given
        // explicitly.
        if(initial_count == 1) quor_check(xSemaphoreGive(&s->container) == pdTRUE);
    } else {
        quor_check(xSemaphoreCreateCountingStatic(max_count, initial_count, &s->container) == &s->container);
    }
    return s;
}

void quor_semaphore_free(QuorSemaphore* instance) {
    quor_check(instance);
    quor_check(!quor_kernel_is_irq_or_masked());
    // Both link items must be null, so an event loop has to let go of the semaphore before it is
    // freed.
    quor_check(instance->event_loop_link.item_in == nullptr && instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(&instance->container);
    quor_free(instance);
}

QuorStatus quor_semaphore_acquire(QuorSemaphore* instance, uint32_t timeout) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) {
        // An interrupt handler cannot block, so a nonzero timeout is refused there.
        if(timeout != 0) return QuorStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(&instance->container, &woken) != pdTRUE) return QuorStatusErrorResource;
        // Requests a task switch on leaving the interrupt if the call woke a task of higher
        // priority.
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(&instance->container, timeout) != pdTRUE) {
        // With timeout 0 there was no waiting, so an empty semaphore is a resource error and not a
        // timeout.
        return timeout ? QuorStatusErrorTimeout : QuorStatusErrorResource;
    }
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return QuorStatusOk;
}

QuorStatus quor_semaphore_release(QuorSemaphore* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        if(xSemaphoreGiveFromISR(&instance->container, &woken) != pdTRUE) return QuorStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreGive(&instance->container) != pdTRUE) {
        // The count is already at its maximum; it stays there and no event is sent.
        return QuorStatusErrorResource;
    }
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventIn);
    return QuorStatusOk;
}

uint32_t quor_semaphore_get_count(QuorSemaphore* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) return uxSemaphoreGetCountFromISR(&instance->container);
    return uxSemaphoreGetCount(&instance->container);
}

uint32_t quor_semaphore_get_space(QuorSemaphore* instance) {
    quor_check(instance);
    // FreeRTOS semaphores are queues underneath, and the free queue places equal the maximum minus
    // the count: 3 for a maximum of 5 and a count of 2.
    return uxQueueSpacesAvailable(&instance->container);
}

static QuorEventLoopLink* semaphore_get_link(QuorEventLoopObject* object) {
    auto* s = static_cast<QuorSemaphore*>(object);
    quor_check(s);
    return &s->event_loop_link;
}

static bool semaphore_get_level(QuorEventLoopObject* object, QuorEventLoopEvent event) {
    auto* s = static_cast<QuorSemaphore*>(object);
    quor_check(s);
    if(event == QuorEventLoopEventIn) return quor_semaphore_get_count(s) > 0;
    if(event == QuorEventLoopEventOut) return quor_semaphore_get_space(s) > 0;
    // event must be exactly In or Out; a combination of the two ends here as well.
    quor_crash();
}

const QuorEventLoopContract quor_semaphore_event_loop_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};
}
