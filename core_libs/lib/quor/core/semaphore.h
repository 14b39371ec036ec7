// Semaphore: binary (max 1) or counting.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"

extern "C" {

typedef struct QuorSemaphore QuorSemaphore;

QuorSemaphore* quor_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void quor_semaphore_free(QuorSemaphore* instance);
// timeout is in kernel ticks and must be 0 in interrupt context.
QuorStatus quor_semaphore_acquire(QuorSemaphore* instance, uint32_t timeout);
QuorStatus quor_semaphore_release(QuorSemaphore* instance);
uint32_t quor_semaphore_get_count(QuorSemaphore* instance);
// The number of releases that can still succeed before the count reaches its maximum.
uint32_t quor_semaphore_get_space(QuorSemaphore* instance);

extern const QuorEventLoopContract quor_semaphore_event_loop_contract;
}
