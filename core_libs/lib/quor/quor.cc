/*
 * Starts the runtime in two steps, quor_init and then quor_run, both of which insist that the
 * scheduler is not running yet.
 */
#include "quor.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"

#include <kernel/rtos.h>

extern "C" {

void quor_init(void) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
    quor_thread_init();
    quor_log_init();
    quor_record_init();
}

void quor_run(void) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
    // Returns only if the scheduler could not start or is ended.
    vTaskStartScheduler();
}

void quor_background(void) { quor_thread_scrub(); }
}
