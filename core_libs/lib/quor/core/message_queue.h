// Message queue: a FIFO of fixed-size messages copied by value.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"

extern "C" {

typedef struct QuorMessageQueue QuorMessageQueue;

QuorMessageQueue* quor_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void quor_message_queue_free(QuorMessageQueue* instance);
// Waits up to timeout ticks for a free slot. In an interrupt handler the timeout must be 0.
QuorStatus quor_message_queue_put(QuorMessageQueue* instance, const void* msg_ptr, uint32_t timeout);
// msg_ptr must have room for a full message of msg_size bytes.
QuorStatus quor_message_queue_get(QuorMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t quor_message_queue_get_capacity(QuorMessageQueue* instance);
uint32_t quor_message_queue_get_message_size(QuorMessageQueue* instance);
uint32_t quor_message_queue_get_count(QuorMessageQueue* instance);
uint32_t quor_message_queue_get_space(QuorMessageQueue* instance);
// Threads only; waiting messages are lost.
QuorStatus quor_message_queue_reset(QuorMessageQueue* instance);

// Passed to an event loop to watch a queue for readable messages or free slots.
extern const QuorEventLoopContract quor_message_queue_event_loop_contract;
}
