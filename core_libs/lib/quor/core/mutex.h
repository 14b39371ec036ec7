// Mutex (normal or recursive) with priority inheritance.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"
#include "thread.h"

extern "C" {

typedef enum {
    QuorMutexTypeNormal = 0,
    // The holding thread may acquire it again; each acquire needs its own release.
    QuorMutexTypeRecursive = 1,
} QuorMutexType;

typedef struct QuorMutex QuorMutex;

QuorMutex* quor_mutex_alloc(QuorMutexType type);
void quor_mutex_free(QuorMutex* instance);
// The timeout is in ticks; in an interrupt handler this returns QuorStatusErrorISR.
QuorStatus quor_mutex_acquire(QuorMutex* instance, uint32_t timeout);
QuorStatus quor_mutex_release(QuorMutex* instance);
QuorThreadId quor_mutex_get_owner(QuorMutex* instance);
}
