#include "kernel.h"

#include "check.h"
#include "memmgr.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>
#include <quor_hal/quor_hal_cortex.h>
#include <quor_hal/quor_hal_mpu.h>

extern "C" {

bool quor_kernel_is_irq_or_masked(void) {
    if(cpu_active_exception() != 0) return true;
    // Masking before the scheduler runs does not count: early init masks
    // interrupts freely.
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && cpu_irq_masked();
}

bool quor_kernel_is_running(void) { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

uint32_t quor_get_tick(void) {
    if(quor_kernel_is_irq_or_masked()) return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

uint32_t quor_ms_to_ticks(uint32_t milliseconds) { return milliseconds; }

void quor_delay_tick(uint32_t ticks) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0)
        taskYIELD();
    else
        vTaskDelay(ticks);
}

void quor_delay_ms(uint32_t milliseconds) {
    if(quor_kernel_is_irq_or_masked() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        // Spin: nothing else may run.
        if(milliseconds) quor_delay_us(milliseconds * 1000U);
        return;
    }
    // One tick more, so that at least the full time passes whatever the
    // phase of the current tick.
    if(milliseconds > 0 && milliseconds < 0xFFFFFFFEU)
        quor_delay_tick(milliseconds + 1);
    else
        quor_delay_tick(milliseconds);
}

void quor_delay_us(uint32_t microseconds) {
    uint32_t per_us = quor_hal_cpu_get_cycles_per_us();
    quor_check(microseconds < 0xFFFFFFFFU / per_us);
    uint32_t start = quor_hal_cpu_get_cycle_count();
    uint32_t wait = microseconds * per_us;
    while(quor_hal_cpu_get_cycle_count() - start < wait) {
    }
}

__QuorCriticalInfo __quor_critical_enter(void) {
    __QuorCriticalInfo info;
    info.isrm = 0;
    info.from_isr = quor_kernel_is_irq_or_masked();
    info.kernel_running = quor_kernel_is_running();
    if(info.from_isr) {
        info.isrm = ulPortRaiseBASEPRI();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        cpu_irq_disable();
    }
    return info;
}

void __quor_critical_exit(__QuorCriticalInfo info) {
    if(info.from_isr) {
        vPortSetBASEPRI(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        cpu_irq_enable();
    }
}
}

// The kernel's own tasks live for the device's uptime: their control blocks
// and stacks come from the pool (the heap on this board).
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *stack_depth = configMINIMAL_STACK_SIZE;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *stack_depth = configTIMER_TASK_STACK_DEPTH;
}

// The MPU guards the lowest bytes of the stack of whichever task runs, so an
// overflow faults before it reaches the memory below.
extern "C" void vApplicationTaskSwitchedIn(StackType_t* stack_start) {
    quor_hal_mpu_set_stack_protection((uint32_t)(uintptr_t)stack_start);
}
