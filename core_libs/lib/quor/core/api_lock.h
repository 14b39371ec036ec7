// QuorApiLock: a one-shot event flag a caller waits on until a service has
// handled its request.
#pragma once

#include "check.h"
#include "core_defines.h"
#include "event_flag.h"

typedef QuorEventFlag* QuorApiLock;

#define QUOR_API_LOCK_EVENT (1U << 0)

static inline QuorApiLock api_lock_alloc_locked(void) { return quor_event_flag_alloc(); }

static inline void api_lock_unlock(QuorApiLock lock) { quor_event_flag_set(lock, QUOR_API_LOCK_EVENT); }

static inline void api_lock_wait_unlock(QuorApiLock lock) {
    quor_check((quor_event_flag_wait(lock, QUOR_API_LOCK_EVENT, QuorFlagWaitAny, QuorWaitForever) & QuorFlagError) ==
               0);
}

static inline void api_lock_free(QuorApiLock lock) { quor_event_flag_free(lock); }

static inline void api_lock_wait_unlock_and_free(QuorApiLock lock) {
    api_lock_wait_unlock(lock);
    api_lock_free(lock);
}
