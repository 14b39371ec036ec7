// The whole update-stage image booted on QEMU's Cortex-M33 board: the same
// firmware libraries as the device image over the test board's port. A
// monitor task, created before the firmware's main takes over, looks at
// every task's stack every few ticks while the boot sequence runs
// (services in table order, the executor's worker finding no card), so
// that threads that end on the way are seen too; then it prints the
// deepest use of each and ends the run.
// The board has no card, no charger and no displays (its port reports
// those blocks as absent): this shows how far the boot gets, what the
// services make of the missing hardware, and how much stack each thread
// needed meanwhile.
#include "../log_line.h"

#include <cm33_kernel.h>
#include <firmware_applications_u5/startup.h>
#include <mps2_an505.h>
#include <quor/core/memmgr.h>

#include <kernel/rtos.h>

#include <cstring>

namespace {

extern "C" uint32_t __isr_stack_bottom[];
extern "C" uint32_t __stack_top[];

constexpr uint32_t kSettleTicks = 3000;
constexpr uint32_t kFill = 0xA5A5A5A5U;
constexpr uint32_t kLookEvery = 2;
constexpr size_t kMaxTasks = 24;

StaticTask_t monitor_tcb;
StackType_t monitor_stack[512];
Cm33TaskInfo now[kMaxTasks];
Cm33TaskInfo deepest[kMaxTasks]; // by name, in the order first seen
size_t seen = 0;

void look() {
    size_t n = cm33_kernel_task_info(now, kMaxTasks);
    for(size_t i = n; i-- > 0;) {
        size_t k = 0;
        while(k < seen && std::strcmp(deepest[k].name, now[i].name) != 0) k++;
        if(k == seen) {
            if(seen == kMaxTasks) continue;
            deepest[seen++] = now[i];
        } else if(now[i].free_words_min < deepest[k].free_words_min) {
            deepest[k] = now[i];
        }
    }
}

void monitor(void*) {
    for(uint32_t t = 0; t < kSettleTicks; t += kLookEvery) {
        look();
        vTaskDelay(kLookEvery);
    }
    look();
    log_line("\r\ndeepest stack use in %lu ms (bytes):\r\n", (unsigned long)kSettleTicks);
    log_line("%-22s %4s %7s %7s %7s\r\n", "thread", "prio", "stack", "used", "free");
    for(size_t i = 0; i < seen; i++) {
        const Cm33TaskInfo& t = deepest[i];
        uint32_t size = t.stack_words * 4, free = t.free_words_min * 4;
        log_line("%-22s %4u %7lu %7lu %7lu\r\n", t.name, (unsigned)t.priority, (unsigned long)size,
            (unsigned long)(size - free), (unsigned long)free);
    }
    // The main stack: untouched words from its bottom up.
    uint32_t* w = __isr_stack_bottom;
    while(w < __stack_top && *w == kFill) w++;
    uint32_t isr_size = (uint32_t)(__stack_top - __isr_stack_bottom) * 4;
    uint32_t isr_free = (uint32_t)(w - __isr_stack_bottom) * 4;
    log_line("%-22s %4s %7lu %7lu %7lu\r\n", "(main, interrupts)", "-", (unsigned long)isr_size,
        (unsigned long)(isr_size - isr_free), (unsigned long)isr_free);
    log_line("heap: %lu of %lu bytes free, at least %lu free all along\r\n", (unsigned long)memmgr_get_free_heap(),
        (unsigned long)memmgr_get_total_heap(), (unsigned long)memmgr_get_minimum_free_heap());
    mps2_exit(0);
}

} // namespace

int main(void) {
    // Fill the main stack below this frame, to see how deep the boot and the
    // interrupts take it.
    uintptr_t sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    for(uint32_t* p = __isr_stack_bottom; reinterpret_cast<uintptr_t>(p) < sp - 64; p++) *p = kFill;
    xTaskCreateStatic(monitor, "monitor", sizeof monitor_stack / sizeof monitor_stack[0], nullptr, 1, monitor_stack,
                      &monitor_tcb);
    vantrel_main();
    return 0;
}
