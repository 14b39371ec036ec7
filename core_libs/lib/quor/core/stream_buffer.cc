/*
 * Wraps a FreeRTOS stream buffer and reports its changes to the event loop. Structure and byte
 * storage share one allocation. Send and receive choose the thread or interrupt version of the
 * kernel call, then notify: Out after bytes are taken or the buffer is reset, In after a send that
 * leaves enough bytes waiting. The contract at the end lets the event loop ask for the present
 * state.
 */
#include "stream_buffer.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

#include <kernel/rtos.h>

struct QuorStreamBuffer {
    StaticStreamBuffer_t container;
    QuorEventLoopLink event_loop_link;
    // Kept beside the kernel's own copy so that send can apply the same threshold to event loop
    // notifications.
    size_t trigger_level;
    uint8_t* storage; // size + 1 bytes after the structure
};

extern "C" {

QuorStreamBuffer* quor_stream_buffer_alloc(size_t size, size_t trigger_level) {
    quor_check(size != 0);
    // Rounds the structure size up to a multiple of 8, so a size of 60 becomes 64 and the storage
    // starts right behind it on that boundary.
    size_t head = (sizeof(QuorStreamBuffer) + 7U) & ~(size_t)7U;
    auto* b = static_cast<QuorStreamBuffer*>(quor_malloc(head + size + 1));
    b->storage = reinterpret_cast<uint8_t*>(b) + head;
    b->trigger_level = trigger_level;
    quor_check(xStreamBufferCreateStatic(size, trigger_level, b->storage, &b->container) == &b->container);
    return b;
}

void quor_stream_buffer_free(QuorStreamBuffer* instance) {
    quor_check(instance);
    // An event loop must have let go of the buffer first, since the link is part of the memory
    // being freed.
    quor_check(instance->event_loop_link.item_in == nullptr && instance->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(&instance->container);
    quor_free(instance);
}

// Returns the number of bytes stored, which can be less than length when room runs out before the
// timeout does. In interrupt context timeout is ignored and the call takes what fits at once.
size_t quor_stream_buffer_send(QuorStreamBuffer* instance, const void* data, size_t length, uint32_t timeout) {
    quor_check(instance);
    size_t sent;
    if(quor_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(&instance->container, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(&instance->container, data, length, timeout);
    }
    if(sent > 0) {
        // A trigger level of 0 acts as 1, so that any stored byte counts.
        size_t trigger = instance->trigger_level ? instance->trigger_level : 1;
        // The test uses the total waiting, not the size of this send. With a trigger level of 10
        // and 6 bytes present, sending 5 more makes 11 and notifies the event loop.
        if(quor_stream_buffer_bytes_available(instance) >= trigger)
            quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventIn);
    }
    return sent;
}

// Returns up to length bytes, or 0 if nothing arrived in time. A thread that finds the buffer
// empty sleeps until the trigger level is reached or the timeout ends, and then takes what is
// there.
size_t quor_stream_buffer_receive(QuorStreamBuffer* instance, void* data, size_t length, uint32_t timeout) {
    quor_check(instance);
    size_t received;
    if(quor_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(&instance->container, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(&instance->container, data, length, timeout);
    }
    if(received > 0) quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return received;
}

size_t quor_stream_buffer_bytes_available(QuorStreamBuffer* instance) {
    quor_check(instance);
    return xStreamBufferBytesAvailable(&instance->container);
}

size_t quor_stream_buffer_spaces_available(QuorStreamBuffer* instance) {
    quor_check(instance);
    return xStreamBufferSpacesAvailable(&instance->container);
}

bool quor_stream_buffer_is_full(QuorStreamBuffer* instance) { return quor_stream_buffer_spaces_available(instance) == 0; }

bool quor_stream_buffer_is_empty(QuorStreamBuffer* instance) { return quor_stream_buffer_bytes_available(instance) == 0; }

QuorStatus quor_stream_buffer_reset(QuorStreamBuffer* instance) {
    quor_check(instance);
    // FreeRTOS refuses to reset a stream buffer while a task is blocked on it; the contents then
    // stay as they are.
    if(xStreamBufferReset(&instance->container) != pdPASS) return QuorStatusError;
    // Emptying the buffer makes room, which is what a waiting writer is looking for.
    quor_event_loop_link_notify(&instance->event_loop_link, QuorEventLoopEventOut);
    return QuorStatusOk;
}

static QuorEventLoopLink* stream_buffer_get_link(QuorEventLoopObject* object) {
    auto* b = static_cast<QuorStreamBuffer*>(object);
    quor_check(b);
    return &b->event_loop_link;
}

static bool stream_buffer_get_level(QuorEventLoopObject* object, QuorEventLoopEvent event) {
    auto* b = static_cast<QuorStreamBuffer*>(object);
    quor_check(b);
    // One byte is enough here whatever the trigger level; the threshold applies to the
    // notification from send.
    if(event == QuorEventLoopEventIn) return quor_stream_buffer_bytes_available(b) > 0;
    if(event == QuorEventLoopEventOut) return quor_stream_buffer_spaces_available(b) > 0;
    quor_crash();
}

const QuorEventLoopContract quor_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};
}
