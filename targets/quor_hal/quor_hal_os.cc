#include "quor_hal_os.h"

#include <quor/core/log.h>

#define TAG "QuorHalOs"

extern "C" {

void quor_hal_os_init(void) { QUOR_LOG_I(TAG, "Init OK"); }

// The kernel tick: the host kernel derives it from its clock, so the tick
// interrupt has nothing to forward.
void quor_hal_os_tick(void) {}
}
