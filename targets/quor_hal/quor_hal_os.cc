#include "quor_hal_os.h"

#include <quor/core/log.h>

#include <kernel/rtos.h>

#define TAG "QuorHalOs"

extern "C" {

void quor_hal_os_init(void) { QUOR_LOG_I(TAG, "Init OK"); }

// The system tick interrupt drives the kernel tick once the scheduler runs.
void quor_hal_os_tick(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}
}
