// The kernel's processor port for the Cortex-M33 (Armv8-M Mainline with the
// single-precision FPU): context switch, first task start, critical
// sections, interrupt masking and the processor operations of kernel/cpu.h.
//
// Tasks run privileged in thread mode on the process stack (PSP); handlers
// and the code before the scheduler use the main stack, which becomes the
// interrupt stack once the first task runs. A task's saved context is, from
// its saved stack pointer up: r4-r11, its EXC_RETURN value, s16-s31 when it
// had used the FPU, then the frame the processor itself stacks (r0-r3, r12,
// lr, pc, xPSR, and s0-s15/FPSCR with lazy stacking). PendSV, at the lowest
// priority, swaps contexts; the scheduler (kernel.cc) chooses the next task
// in between with BASEPRI raised.
//
// Stack overflows are caught three ways: PSPLIM holds each task's stack
// base, so pushing below it faults at once; the application's switch hook
// guards the lowest bytes with the MPU; and the scheduler checks the fill
// pattern of the lowest word at every switch.
#include "kernel_internal.h"

#include <kernel/cpu.h>

using namespace cm33;

namespace {

constexpr uintptr_t kIcsr = 0xE000ED04;
constexpr uint32_t kIcsrPendSvSet = 1U << 28;
constexpr uintptr_t kShpr3 = 0xE000ED20;
constexpr uintptr_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDhcsrDebugEnabled = 1U << 0;

volatile uint32_t& reg(uintptr_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

uint32_t critical_nesting = 0;

[[noreturn]] void task_returned() {
    // A task function must never return.
    vApplicationKernelAssert(__FILE_NAME__, __LINE__);
}

} // namespace

extern "C" {

// EXC_RETURN of a task's first entry: thread mode, process stack, no FPU
// frame, in the security state the scheduler was started from. Taken from
// the start request, since that state is the board's.
__attribute__((used)) uint32_t cm33_exc_return = 0;

uint32_t* cm33_port_init_stack(uint32_t* top, TaskFunction_t entry, void* parameter) {
    uint32_t* sp = top;
    *--sp = 0x01000000U; // xPSR: Thumb state
    *--sp = reinterpret_cast<uint32_t>(entry) & ~1U; // pc
    *--sp = reinterpret_cast<uint32_t>(task_returned); // lr
    *--sp = 0; // r12
    *--sp = 0; // r3
    *--sp = 0; // r2
    *--sp = 0; // r1
    *--sp = reinterpret_cast<uint32_t>(parameter); // r0
    *--sp = 0; // EXC_RETURN: 0 marks a first entry
    for(int i = 0; i < 8; i++) *--sp = 0; // r11..r4
    return sp;
}

void cm33_port_pend_switch(void) {
    reg(kIcsr) = kIcsrPendSvSet;
    __asm volatile("dsb" ::: "memory");
}

bool cm33_port_in_isr(void) { return cpu_active_exception() != 0; }

__attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile(
        "   mrs r0, psp                 \n"
        "   isb                         \n"
        "   ldr r3, =cm33_current       \n"
        "   ldr r2, [r3]                \n"
        "   tst lr, #0x10               \n" // FType 0: the task has an FPU context
        "   it eq                       \n"
        "   vstmdbeq r0!, {s16-s31}     \n"
        "   stmdb r0!, {r4-r11, lr}     \n"
        "   str r0, [r2]                \n"
        "   mov r0, %0                  \n"
        "   msr basepri, r0             \n"
        "   dsb                         \n"
        "   isb                         \n"
        "   bl cm33_switch_context      \n"
        "   mov r0, #0                  \n"
        "   msr basepri, r0             \n"
        "   ldr r3, =cm33_current       \n"
        "   ldr r2, [r3]                \n"
        "   ldr r0, [r2]                \n"
        "   ldr r1, [r2, #4]            \n"
        "   ldmia r0!, {r4-r11, lr}     \n"
        "   cmp lr, #0                  \n"
        "   itt eq                      \n"
        "   ldreq r3, =cm33_exc_return  \n"
        "   ldreq lr, [r3]              \n"
        "   tst lr, #0x10               \n"
        "   it eq                       \n"
        "   vldmiaeq r0!, {s16-s31}     \n"
        "   msr psplim, r1              \n"
        "   msr psp, r0                 \n"
        "   isb                         \n"
        "   bx lr                       \n"
        ".ltorg                         \n" ::"i"(kMaxSyscallBasepri));
}

// svc 0 from cm33_port_start_first_task: the main stack is reset to its top
// for the handlers and the first task enters through its initial frame.
__attribute__((naked)) void SVC_Handler(void) {
    __asm volatile(
        "   orr r0, lr, #0x14           \n" // process stack, no FPU frame
        "   ldr r1, =cm33_exc_return    \n"
        "   str r0, [r1]                \n"
        "   ldr r0, =0xE000ED08         \n" // VTOR: the first entry is the initial MSP
        "   ldr r0, [r0]                \n"
        "   ldr r0, [r0]                \n"
        "   msr msp, r0                 \n"
        "   ldr r3, =cm33_current       \n"
        "   ldr r2, [r3]                \n"
        "   ldr r0, [r2]                \n"
        "   ldr r1, [r2, #4]            \n"
        "   ldmia r0!, {r4-r11, lr}     \n"
        "   ldr r3, =cm33_exc_return    \n"
        "   ldr lr, [r3]                \n"
        "   msr psplim, r1              \n"
        "   msr psp, r0                 \n"
        "   isb                         \n"
        "   mov r0, #0                  \n"
        "   msr basepri, r0             \n"
        "   bx lr                       \n"
        ".ltorg                         \n");
}

void cm33_port_start_first_task(void) {
    // PendSV and the tick at the lowest priority: a context switch never
    // interrupts a handler.
    reg(kShpr3) = (reg(kShpr3) & 0x0000FFFFU) | (kLowestPriority << 16) | (kLowestPriority << 24);
    // Hold off every kernel-aware interrupt until the first task runs (its
    // context does not exist before), drop the FPU context of the code
    // before the scheduler, and ask for the start. SVC is more urgent than
    // the BASEPRI mask.
    __asm volatile(
        "   msr basepri, %0             \n"
        "   mov r0, #0                  \n"
        "   msr control, r0             \n"
        "   isb                         \n"
        "   cpsie i                     \n"
        "   dsb                         \n"
        "   isb                         \n"
        "   svc 0                       \n" ::"r"(kMaxSyscallBasepri)
        : "r0", "memory");
    vApplicationKernelAssert(__FILE_NAME__, __LINE__);
}

// ---- critical sections and the interrupt mask -----------------------------------

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t old;
    __asm volatile(
        "   mrs %0, basepri             \n"
        "   msr basepri_max, %1         \n"
        "   dsb                         \n"
        "   isb                         \n"
        : "=&r"(old)
        : "r"(kMaxSyscallBasepri)
        : "memory");
    return old;
}

void vPortSetBASEPRI(uint32_t mask) {
    // The barriers make a pending switch happen before the next instruction
    // once the mask goes down.
    __asm volatile(
        "   msr basepri, %0             \n"
        "   dsb                         \n"
        "   isb                         \n" ::"r"(mask)
        : "memory");
}

void vPortEnterCritical(void) {
    (void)ulPortRaiseBASEPRI();
    critical_nesting++;
    if(critical_nesting == 1 && cm33_port_in_isr()) vApplicationKernelAssert(__FILE_NAME__, __LINE__);
}

void vPortExitCritical(void) {
    if(critical_nesting == 0) vApplicationKernelAssert(__FILE_NAME__, __LINE__);
    if(--critical_nesting == 0) vPortSetBASEPRI(0);
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if(switch_required) cm33_port_pend_switch();
}

// ---- processor operations -----------------------------------------------------------

uint32_t cpu_active_exception(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr & 0x1FFU;
}

bool cpu_irq_masked(void) {
    uint32_t primask;
    __asm volatile("mrs %0, primask" : "=r"(primask));
    return (primask & 1U) != 0;
}

void cpu_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }

void cpu_irq_enable(void) { __asm volatile("cpsie i\n isb" ::: "memory"); }

bool cpu_debugger_attached(void) { return (reg(kDhcsr) & kDhcsrDebugEnabled) != 0; }

void cpu_memory_barrier(void) { __asm volatile("dmb\n dsb" ::: "memory"); }

void cpu_halt(bool breakpoint) {
    if(breakpoint) __asm volatile("bkpt #0");
    __asm volatile("cpsid i" ::: "memory");
    for(;;) __asm volatile("wfi");
}

} // extern "C"
