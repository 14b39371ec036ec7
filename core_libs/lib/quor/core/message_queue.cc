/*
 * Wraps a statically created kernel queue so that threads, interrupt handlers and event loops can
 * share it. Structure and message storage come from one heap block. Put, get and reset first
 * change the kernel queue and then notify the event loop link; the contract at the end lets an
 * event loop ask for the current state through the same count and space functions.
 */
#include "message_queue.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/rtos.h>

struct QuorMessageQueue {
    // The kernel's queue state is kept in place, so creating the queue needs no further
    // allocation.
    StaticQueue_t container;
    QuorEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    uint8_t* buffer; // follows the structure in the same block
};

extern "C" {

QuorMessageQueue* quor_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(msg_count > 0 && msg_size > 0);
    // Rounds the structure size up to 8 so that the message buffer starts on an 8-byte boundary.
    size_t head = (sizeof(QuorMessageQueue) + 7U) & ~(size_t)7U;
    // quor_malloc returns zeroed memory, so the event loop link starts with both items null, as
    // quor_message_queue_free demands.
    auto* q = static_cast<QuorMessageQueue*>(quor_malloc(head + (size_t)msg_count * msg_size));
    q->buffer = reinterpret_cast<uint8_t*>(q) + head;
    q->msg_count = msg_count;
    q->msg_size = msg_size;
    quor_check(xQueueGenericCreateStatic(msg_count, msg_size, q->buffer, &q->container, queueQUEUE_TYPE_BASE) ==
               &q->container);
    return q;
}

void quor_message_queue_free(QuorMessageQueue* instance) {
    quor_check(instance);
    quor_check(!quor_kernel_is_irq_or_masked());
    // An event loop must unsubscribe first; otherwise it would keep a link into freed memory.
    quor_check(instance->event_loop_link.item_in == nullptr && instance->event_loop_link.item_out == nullptr);
    vQueueDelete(&instance->container);
    quor_free(instance);
}

QuorStatus quor_message_queue_put(QuorMessageQueue* instance, const void* msg_ptr, uint32_t timeout) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) {
        // An interrupt handler cannot wait, so any timeout other than 0 is refused.
        if(!msg_ptr || timeout != 0) return QuorStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueSendFromISR(&instance->container, msg_ptr, &woken) != pdTRUE) return QuorStatusErrorResource;
        // Asks for a context switch on leaving the interrupt if the message woke a more urgent
        // thread.
        portYIELD_FROM_ISR(woken);
    } else {
        if(!msg_ptr) return QuorStatusErrorParameter;
        // A full queue gives QuorStatusErrorResource when timeout is 0, and QuorStatusErrorTimeout
        // once a real wait has run out.
        if(xQueueSend(&instance->container, msg_ptr, timeout) != pdTRUE)
            return timeout ? QuorStatusErrorTimeout : QuorStatusErrorResource;
    }
    // Reached only after a successful send, so a failed put causes no notification.
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventIn);
    return QuorStatusOk;
}

// Mirrors quor_message_queue_put: the oldest message is copied to msg_ptr, and the Out event
// reports the freed slot. On failure no event is sent.
QuorStatus quor_message_queue_get(QuorMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) {
        if(!msg_ptr || timeout != 0) return QuorStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(&instance->container, msg_ptr, &woken) != pdTRUE) return QuorStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        if(!msg_ptr) return QuorStatusErrorParameter;
        if(xQueueReceive(&instance->container, msg_ptr, timeout) != pdTRUE)
            return timeout ? QuorStatusErrorTimeout : QuorStatusErrorResource;
    }
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return QuorStatusOk;
}

uint32_t quor_message_queue_get_capacity(QuorMessageQueue* instance) {
    quor_check(instance);
    return instance->msg_count;
}

uint32_t quor_message_queue_get_message_size(QuorMessageQueue* instance) {
    quor_check(instance);
    return instance->msg_size;
}

uint32_t quor_message_queue_get_count(QuorMessageQueue* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) return uxQueueMessagesWaitingFromISR(&instance->container);
    return uxQueueMessagesWaiting(&instance->container);
}

uint32_t quor_message_queue_get_space(QuorMessageQueue* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) {
        // The interrupt path derives the space from the count, with interrupts up to the kernel's
        // priority held off: capacity 8 with 3 waiting gives 5. The previous mask is then
        // restored.
        uint32_t mask = ulPortRaiseBASEPRI();
        uint32_t space = instance->msg_count - uxQueueMessagesWaitingFromISR(&instance->container);
        vPortSetBASEPRI(mask);
        return space;
    }
    return uxQueueSpacesAvailable(&instance->container);
}

// Discards all waiting messages, then reports Out because the whole capacity is free again.
// Refused in interrupts and while they are masked.
QuorStatus quor_message_queue_reset(QuorMessageQueue* instance) {
    quor_check(instance);
    if(quor_kernel_is_irq_or_masked()) return QuorStatusErrorISR;
    xQueueReset(&instance->container);
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return QuorStatusOk;
}

static QuorEventLoopLink* message_queue_get_link(QuorEventLoopObject* object) {
    auto* q = static_cast<QuorMessageQueue*>(object);
    quor_check(q);
    return &q->event_loop_link;
}

// In holds while at least one message waits, Out while at least one slot is free; both can be true
// together. Another event value crashes.
static bool message_queue_get_level(QuorEventLoopObject* object, QuorEventLoopEvent event) {
    auto* q = static_cast<QuorMessageQueue*>(object);
    quor_check(q);
    if(event == QuorEventLoopEventIn) return quor_message_queue_get_count(q) > 0;
    if(event == QuorEventLoopEventOut) return quor_message_queue_get_space(q) > 0;
    quor_crash();
}

const QuorEventLoopContract quor_message_queue_event_loop_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};
}
