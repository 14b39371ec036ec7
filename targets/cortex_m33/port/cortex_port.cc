// The port interface for what every Cortex-M33 has: the interrupt
// controller, the system control block (FPU access, vector table, fault
// exceptions and their status, system handler priorities), the memory
// protection unit, and helpers for the system tick, reset and leaving the
// image. Board ports (targets/u5, targets/mps2_an505) add their
// peripherals and decide what the clock of the tick is and what a reset is.
//
// Checked on the real instruction set under QEMU (mps2-an505) by the Core
// tests there, except the fault and reset paths the tests do not provoke.
#include "cm33_registers.h"

#include <quor_hal/port/quor_port.h>
#include <quor_hal/port/quor_port_cortex.h>

using namespace cm33;

extern "C" {

extern const uint32_t __vector_table[];

void quor_port_cpu_init(void) {
    reg32(kScbCpacr) |= kCpacrFpuFull;
    reg32(kScbVtor) = reinterpret_cast<uint32_t>(__vector_table);
    __asm volatile("dsb\n isb" ::: "memory");
}

void quor_port_fault_exceptions_enable(void) {
    reg32(kScbShcsr) |= kShcsrMemFaultEna | kShcsrBusFaultEna | kShcsrUsgFaultEna;
}

void quor_port_system_handler_priority(uint32_t exception, uint32_t priority) {
    if(exception < 4 || exception > 15) return;
    reg8(kScbShpr + exception - 4) = (uint8_t)(priority << 4);
}

void cm33_systick_start(uint32_t clock_hz, bool interrupt) {
    reg32(kSystCsr) = 0;
    reg32(kSystRvr) = clock_hz / 1000U - 1U;
    reg32(kSystCvr) = 0;
    reg32(kSystCsr) = kSystCsrProcessorClock | kSystCsrEnable | (interrupt ? kSystCsrTickInt : 0);
}

void quor_port_systick_stop_interrupt(void) { reg32(kSystCsr) &= ~kSystCsrTickInt; }

void quor_port_nvic_enable(uint32_t irq) { reg32(kNvicIser + 4 * (irq / 32)) = 1U << (irq % 32); }

void quor_port_nvic_disable(uint32_t irq) {
    reg32(kNvicIcer + 4 * (irq / 32)) = 1U << (irq % 32);
    __asm volatile("dsb\n isb" ::: "memory");
}

void quor_port_nvic_clear_pending(uint32_t irq) { reg32(kNvicIcpr + 4 * (irq / 32)) = 1U << (irq % 32); }

void quor_port_nvic_set_priority(uint32_t irq, uint32_t priority) { reg8(kNvicIpr + irq) = (uint8_t)(priority << 4); }

void quor_port_mpu_init_attributes(void) {
    // 0: device nGnRnE, 1: device nGnRE, 2: normal, inner and outer
    // non-cacheable.
    reg32(kMpuMair0) = 0x00U | (0x04U << 8) | (0x44U << 16);
}

void quor_port_mpu_set_region(uint32_t region, uint32_t address, uint32_t size, QuorPortMpuAccess access,
                              uint32_t attribute_index) {
    // AP: 0 read-write privileged, 2 read-only privileged, 3 read-only
    // for all; XN bit 0.
    uint32_t ap_xn;
    switch(access) {
    case QuorPortMpuReadOnlyNoExec: ap_xn = (3U << 1) | 1U; break;
    case QuorPortMpuReadOnly: ap_xn = 3U << 1; break;
    case QuorPortMpuPrivilegedOnly: ap_xn = (2U << 1) | 1U; break;
    default: ap_xn = 1U; break;
    }
    __asm volatile("dmb" ::: "memory");
    reg32(kMpuCtrl) = 0;
    reg32(kMpuRnr) = region;
    reg32(kMpuRbar) = (address & ~31U) | ap_xn;
    reg32(kMpuRlar) = ((address + size - 1U) & ~31U) | ((attribute_index & 7U) << 1) | 1U;
    reg32(kMpuCtrl) = kMpuCtrlEnable | kMpuCtrlPrivDefEna;
    __asm volatile("dsb\n isb" ::: "memory");
}

__attribute__((naked)) void quor_port_save_registers(uint32_t* /* registers[12], in r0 */) {
    __asm volatile(
        "   stmia r0, {r0-r11}  \n"
        "   bx lr               \n");
}

void quor_port_fault_status(uint32_t* cfsr, uint32_t* hfsr, uint32_t* mmfar, uint32_t* bfar) {
    *cfsr = reg32(kScbCfsr);
    *hfsr = reg32(kScbHfsr);
    *mmfar = reg32(kScbMmfar);
    *bfar = reg32(kScbBfar);
}

void cm33_system_reset(void) {
    __asm volatile("dsb" ::: "memory");
    reg32(kScbAircr) = kAircrVectKey | (reg32(kScbAircr) & kAircrPriGroupMask) | kAircrSysResetReq;
    __asm volatile("dsb" ::: "memory");
    for(;;) __asm volatile("nop");
}

void cm33_enter_image(uint32_t vector_table) {
    __asm volatile("cpsid i" ::: "memory");
    reg32(kSystCsr) = 0;
    for(uint32_t i = 0; i < kNvicWords; i++) {
        reg32(kNvicIcer + 4 * i) = 0xFFFFFFFFU;
        reg32(kNvicIcpr + 4 * i) = 0xFFFFFFFFU;
    }
    reg32(kScbVtor) = vector_table;
    const uint32_t* table = reinterpret_cast<const uint32_t*>(vector_table);
    uint32_t sp = table[0];
    uint32_t entry = table[1];
    __asm volatile(
        "   mov r1, #0          \n"
        "   msr basepri, r1     \n"
        "   msr control, r1     \n"
        "   msr msplim, r1      \n"
        "   msr psplim, r1      \n"
        "   isb                 \n"
        "   msr msp, %0         \n"
        "   cpsie i             \n"
        "   bx %1               \n" ::"r"(sp),
        "r"(entry)
        : "r1", "memory");
    __builtin_unreachable();
}
}
