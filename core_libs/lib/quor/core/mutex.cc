/*
 * Wraps a kernel mutex, normal or recursive, and reports its changes to an event loop link. The
 * type fixed at allocation selects the kernel call in both acquire and release, so the two always
 * match. Success sends Out on acquire and In on release.
 */
#include "mutex.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>

struct QuorMutex {
    StaticSemaphore_t container;
    QuorEventLoopLink event_loop_link;
    QuorMutexType type;
};

extern "C" {

QuorMutex* quor_mutex_alloc(QuorMutexType type) {
    quor_check(!quor_kernel_is_irq_or_masked());
    // The zeroed memory leaves the event loop link empty, which quor_mutex_free checks.
    auto* m = static_cast<QuorMutex*>(quor_malloc(sizeof(QuorMutex)));
    if(type == QuorMutexTypeNormal)
        quor_check(xSemaphoreCreateMutexStatic(&m->container) == &m->container);
    else if(type == QuorMutexTypeRecursive)
        quor_check(xSemaphoreCreateRecursiveMutexStatic(&m->container) == &m->container);
    else
        quor_crash();
    m->type = type;
    return m;
}

void quor_mutex_free(QuorMutex* instance) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(instance);
    quor_check(instance->event_loop_link.item_in == nullptr && instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(&instance->container);
    quor_free(instance);
}

QuorStatus quor_mutex_acquire(QuorMutex* instance, uint32_t timeout) {
    quor_check(instance);
    // Tests only for an active exception, so a thread that has masked interrupts is not turned
    // away here.
    if(cpu_active_exception() != 0) return QuorStatusErrorISR;
    BaseType_t r = instance->type == QuorMutexTypeRecursive ? xSemaphoreTakeRecursive(&instance->container, timeout)
                                                            : xSemaphoreTake(&instance->container, timeout);
    // With timeout 0 a mutex held elsewhere gives QuorStatusErrorResource at once; otherwise the
    // wait ends in QuorStatusErrorTimeout.
    if(r != pdTRUE) return timeout ? QuorStatusErrorTimeout : QuorStatusErrorResource;
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return QuorStatusOk;
}

QuorStatus quor_mutex_release(QuorMutex* instance) {
    quor_check(instance);
    if(cpu_active_exception() != 0) return QuorStatusErrorISR;
    // A recursive mutex must be released as often as it was acquired before another thread can
    // take it.
    BaseType_t r = instance->type == QuorMutexTypeRecursive ? xSemaphoreGiveRecursive(&instance->container)
                                                            : xSemaphoreGive(&instance->container);
    if(r != pdTRUE) return QuorStatusErrorResource;
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventIn);
    return QuorStatusOk;
}

// Null means that no thread holds the mutex; quor_log_tx relies on this in interrupts.
QuorThreadId quor_mutex_get_owner(QuorMutex* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) return xQueueGetMutexHolderFromISR(&instance->container);
    return xQueueGetMutexHolder(&instance->container);
}
}
