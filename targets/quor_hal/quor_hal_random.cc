/*
 * Hands out 32-bit random numbers from the port layer, one caller at a time. Initialisation must
 * come first: it enables the generator's bus and creates the mutex each read takes.
 */
#include "quor_hal_random.h"

#include "port/quor_port.h"
#include "quor_hal_bus.h"

#include <quor/core/check.h>
#include <quor/core/mutex.h>

#include <cstdlib>

namespace {
QuorMutex* random_mutex = nullptr;
}

extern "C" {

void quor_hal_random_init(void) {
    quor_hal_bus_enable(QuorHalBusRNG);
    random_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    std::srand(quor_port_random());
}

uint32_t quor_hal_random_get(void) {
    quor_check(random_mutex);
    quor_check(quor_mutex_acquire(random_mutex, QuorWaitForever) == QuorStatusOk);
    uint32_t value = quor_port_random();
    quor_mutex_release(random_mutex);
    return value;
}
}
