/*
 * Routes device interrupts to routines registered at run time, and turns processor faults into a
 * log report followed by a crash. A vector handler passes its fixed id to call_isr, which runs the
 * routine held in that id's slot. quor_hal_interrupt_set_isr_ex fills or empties the slot and,
 * through the number table, switches the matching line in the interrupt controller. The tamper,
 * FPU and system exception handlers bypass the slots and act directly, so quor_hal_interrupt_init
 * must run to enable and prioritise them. Slots are shared between ordinary code and interrupt
 * handlers, which is why the order of writes matters.
 */
#include "quor_hal_interrupt.h"

#include "port/quor_port.h"
#include "port/quor_port_cortex.h"
#include "quor_hal_os.h"
#include "quor_hal_power.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>

#include <kernel/cpu.h>

#define TAG "QuorHalInterrupt"

namespace {

// A null isr marks the slot as free. The context is handed back to the routine untouched.
struct InterruptSlot {
    QuorHalInterruptISR isr;
    void* context;
};

InterruptSlot quor_hal_interrupt_isr[QuorHalInterruptIdMax] = {};

// Device interrupt number of each registry slot (0: none).
constexpr uint32_t quor_hal_interrupt_irqn[QuorHalInterruptIdMax] = {
    78, // SdMmc1
    29,  30,  31,  32,  33,  34,  35,  36, // GPDMA1 channels 0..7
    80,  81,  82,  83,  84,  85,  86,  87, // GPDMA1 channels 8..15
    114, 115, 116, 117, // LPDMA1 channels 0..3
    118, // DMA2D
    0,   0, // GPU2D, GPU2D error
    61,  62,  63,  126, 64, 65, // USART1, USART2, USART3, USART6, UART4, UART5
    9, // RCC
    66, // LPUART1
    67,  68,  98,  110, // LPTIM1..4
    106, // UCPD1
    73, // USB HS
};

// Indexed by exception number: 16 system entries followed by device interrupts 0 to 131 make 148.
constexpr const char* exception_names[148] = {
#include "interrupt_names.inc"
};

constexpr uint32_t kTampIrq = 4;
constexpr uint32_t kFpuIrq = 95;
constexpr uint32_t kPendSvException = 14;
// On this processor a lower number is more urgent, so the registry priority is subtracted from
// this base: Normal (0) gives 10, Highest (3) gives 7, Lowest (-3) gives 13 and KamiSama (6) gives
// 4.
constexpr uint32_t kHardwarePriorityBase = 10;

// The accepted values are -3 to 3 and 6; the gap values 4 and 5 are refused.
bool priority_valid(QuorHalInterruptPriority p) {
    return (p >= QuorHalInterruptPriorityLowest && p <= QuorHalInterruptPriorityHighest) ||
           p == QuorHalInterruptPriorityKamiSama;
}

// An interrupt whose slot is empty stops at the check rather than jumping through a null pointer.
// Removal must therefore silence the line before it empties the slot.
void call_isr(QuorHalInterruptId id) {
    InterruptSlot& slot = quor_hal_interrupt_isr[id];
    quor_check(slot.isr);
    slot.isr(slot.context);
}

void print_fault_header(const char* title) {
    quor_log_puts("\r\n\033[0;31m");
    quor_log_puts(title);
    quor_log_puts("\r\n");
}

void print_line(const char* text) {
    quor_log_puts(text);
    quor_log_puts("\r\n");
}

void print_address(uint32_t address) {
    quor_log_puts(" -- at 0x");
    quor_log_puthex32(address);
    quor_log_puts("\r\n");
}

} // namespace

extern "C" {

void quor_hal_interrupt_init(void) {
    // Priority 0 is the most urgent level, so a clock failure is handled ahead of the registered
    // routines, which get 4 to 13.
    quor_port_nvic_set_priority(kTampIrq, 0);
    quor_port_nvic_enable(kTampIrq);
    // PendSV does the context switch; at the least urgent level it waits until the other active
    // handlers have finished.
    quor_port_system_handler_priority(kPendSvException, 15);
    quor_port_fpu_exceptions_mask();
    quor_port_nvic_set_priority(kFpuIrq, 15);
    quor_port_nvic_enable(kFpuIrq);
    // Until they are enabled, memory, bus and usage faults escalate to HardFault, whose handler
    // prints no details.
    quor_port_fault_exceptions_enable();
    QUOR_LOG_I(TAG, "Init OK");
}

// A non-null isr claims the slot and a null one frees it. Claiming an occupied slot fails the
// check, so an owner has to be removed before another is installed. The priority is checked even
// on removal, where it has no other use.
void quor_hal_interrupt_set_isr_ex(QuorHalInterruptId index, QuorHalInterruptPriority priority,
                                   QuorHalInterruptISR isr, void* context) {
    quor_check(index < QuorHalInterruptIdMax);
    quor_check(priority_valid(priority));
    uint32_t irq = quor_hal_interrupt_irqn[index];
    InterruptSlot& slot = quor_hal_interrupt_isr[index];
    if(isr) {
        quor_check(slot.isr == nullptr);
        // The slot is complete, and the barrier passed, before the line is enabled; otherwise the
        // handler could run with an empty slot or an old context.
        slot.context = context;
        slot.isr = isr;
        cpu_memory_barrier();
        // Drops a request left over from before the claim, which would otherwise fire as soon as
        // the line is enabled.
        quor_port_nvic_clear_pending(irq);
        quor_port_nvic_set_priority(irq, kHardwarePriorityBase - (int32_t)priority);
        quor_port_nvic_enable(irq);
    } else {
        // The line goes quiet first. Emptying the slot while it was still enabled could let an
        // interrupt reach call_isr with no routine and fail its check.
        quor_port_nvic_disable(irq);
        quor_port_nvic_clear_pending(irq);
        slot.isr = nullptr;
        slot.context = nullptr;
        cpu_memory_barrier();
    }
}

// Before the kernel runs the routine gets hardware priority 4, afterwards 10. The choice is made
// once, at the call, and does not change when the kernel starts later.
void quor_hal_interrupt_set_isr(QuorHalInterruptId index, QuorHalInterruptISR isr, void* context) {
    QuorHalInterruptPriority priority =
        quor_kernel_is_running() ? QuorHalInterruptPriorityNormal : QuorHalInterruptPriorityKamiSama;
    quor_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

const char* quor_hal_interrupt_get_name(uint32_t exception_number) {
    // Entries 0 and 1 of a vector table are the initial stack pointer and reset, not exceptions to
    // report. The top value 147 is device interrupt 131 (131 + 16).
    if(exception_number < 2 || exception_number > 147) return nullptr;
    return exception_names[exception_number];
}

uint32_t quor_hal_interrupt_get_irq(QuorHalInterruptId index) {
    quor_check(index < QuorHalInterruptIdMax);
    return quor_hal_interrupt_irqn[index];
}

// C linkage keeps these handler names unmangled, so a vector table can refer to them by name.
void SDMMC1_IRQHandler(void) { call_isr(QuorHalInterruptIdSdMmc1); }
void GPDMA1_Channel0_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel0); }
void GPDMA1_Channel1_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel1); }
void GPDMA1_Channel2_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel2); }
void GPDMA1_Channel3_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel3); }
void GPDMA1_Channel4_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel4); }
void GPDMA1_Channel5_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel5); }
void GPDMA1_Channel6_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel6); }
void GPDMA1_Channel7_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel7); }
void GPDMA1_Channel8_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel8); }
void GPDMA1_Channel9_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel9); }
void GPDMA1_Channel10_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel10); }
void GPDMA1_Channel11_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel11); }
void GPDMA1_Channel12_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel12); }
void GPDMA1_Channel13_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel13); }
void GPDMA1_Channel14_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel14); }
void GPDMA1_Channel15_IRQHandler(void) { call_isr(QuorHalInterruptIdGPDMA1Channel15); }
void LPDMA1_Channel0_IRQHandler(void) { call_isr(QuorHalInterruptIdLPDMA1Channel0); }
void LPDMA1_Channel1_IRQHandler(void) { call_isr(QuorHalInterruptIdLPDMA1Channel1); }
void LPDMA1_Channel2_IRQHandler(void) { call_isr(QuorHalInterruptIdLPDMA1Channel2); }
void LPDMA1_Channel3_IRQHandler(void) { call_isr(QuorHalInterruptIdLPDMA1Channel3); }
void DMA2D_IRQHandler(void) { call_isr(QuorHalInterruptIdDMA2D); }
void LPUART1_IRQHandler(void) { call_isr(QuorHalInterruptIdLPUART1); }
void USART1_IRQHandler(void) { call_isr(QuorHalInterruptIdUsart1); }
void USART2_IRQHandler(void) { call_isr(QuorHalInterruptIdUsart2); }
void USART3_IRQHandler(void) { call_isr(QuorHalInterruptIdUsart3); }
void USART6_IRQHandler(void) { call_isr(QuorHalInterruptIdUsart6); }
void UART4_IRQHandler(void) { call_isr(QuorHalInterruptIdUart4); }
void UART5_IRQHandler(void) { call_isr(QuorHalInterruptIdUart5); }
void UCPD1_IRQHandler(void) { call_isr(QuorHalInterruptIdUCPD1); }
void RCC_IRQHandler(void) { call_isr(QuorHalInterruptIdRcc); }
void LPTIM1_IRQHandler(void) { call_isr(QuorHalInterruptIdLPTIM1); }
void LPTIM2_IRQHandler(void) { call_isr(QuorHalInterruptIdLPTIM2); }
void LPTIM3_IRQHandler(void) { call_isr(QuorHalInterruptIdLPTIM3); }
void LPTIM4_IRQHandler(void) { call_isr(QuorHalInterruptIdLPTIM4); }
void OTG_HS_IRQHandler(void) { call_isr(QuorHalInterruptIdUSBHS); }

// Reached by faults that cannot be taken by their own handler; it crashes at once without reading
// the status registers.
void HardFault_Handler(void) { quor_crash("HardFault"); }

void MemManage_Handler(void) {
    uint32_t cfsr, hfsr, mmfar, bfar;
    quor_port_fault_status(&cfsr, &hfsr, &mmfar, &bfar);
    (void)hfsr;
    (void)bfar;
    // The memory fault bits are the lowest byte of CFSR. A value of 0x82 has bits 1 and 7 set: a
    // data access violation whose address is valid.
    uint32_t mmfsr = cfsr & 0xFF;
    print_fault_header("Mem fault:");
    if(mmfsr & (1U << 5)) print_line(" - lazy stacking for exception entry");
    if(mmfsr & (1U << 4)) print_line(" - stacking for exception entry");
    if(mmfsr & (1U << 3)) print_line(" - unstacking for exception return");
    if(mmfsr & (1U << 1)) print_line(" - data access violation");
    if(mmfsr & (1U << 0)) print_line(" - instruction access violation");
    // Bit 7 says that the address register holds the faulting address; without it mmfar is
    // meaningless and is not printed.
    if(mmfsr & (1U << 7)) {
        print_address(mmfar);
        // The limit equals the size of the null region set in quor_hal_mpu_init_early. A write
        // through a null structure pointer to a field at offset 0x10 gives address 0x10 and is
        // still reported as null.
        print_line(mmfar < 0x100000U ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    quor_log_puts("\033[0m\r\n");
    quor_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t cfsr, hfsr, mmfar, bfar;
    quor_port_fault_status(&cfsr, &hfsr, &mmfar, &bfar);
    (void)hfsr;
    (void)mmfar;
    // The bus fault bits are the second byte of CFSR: 0x8200 becomes 0x82, a precise data access
    // with a valid address.
    uint32_t bfsr = (cfsr >> 8) & 0xFF;
    print_fault_header("Bus fault:");
    if(bfsr & (1U << 5)) print_line(" - lazy stacking for exception entry");
    if(bfsr & (1U << 4)) print_line(" - stacking for exception entry");
    if(bfsr & (1U << 3)) print_line(" - unstacking for exception return");
    // An imprecise fault arrives after the processor has moved on, so the saved program counter
    // need not point at the guilty instruction.
    if(bfsr & (1U << 2)) print_line(" - imprecise data access");
    if(bfsr & (1U << 1)) print_line(" - precise data access");
    if(bfsr & (1U << 0)) print_line(" - instruction");
    if(bfsr & (1U << 7)) {
        print_address(bfar);
        if(bfar == 0) print_line(" -- NULL pointer dereference");
    }
    quor_log_puts("\033[0m\r\n");
    quor_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr, hfsr, mmfar, bfar;
    quor_port_fault_status(&cfsr, &hfsr, &mmfar, &bfar);
    // The usage fault bits are the upper half of CFSR: 0x02000000 becomes 0x200, bit 9, division
    // by zero. This class has no address register, so no address is printed.
    uint32_t ufsr = cfsr >> 16;
    print_fault_header("Usage fault");
    if(ufsr & (1U << 9)) print_line(" - division by zero");
    if(ufsr & (1U << 8)) print_line(" - unaligned access");
    if(ufsr & (1U << 4)) print_line(" - stack overflow");
    if(ufsr & (1U << 3)) print_line(" - no coprocessor");
    if(ufsr & (1U << 2)) print_line(" - invalid PC");
    if(ufsr & (1U << 1)) print_line(" - invalid state");
    if(ufsr & (1U << 0)) print_line(" - undefined instruction");
    quor_log_puts("\033[0m");
    quor_crash("UsageFault");
}

void FPU_IRQHandler(void) { quor_crash("FpuFault"); }

// The clock security system reports a failed HSE oscillator through the NMI, which cannot be
// masked. An NMI with any other cause returns without action.
void NMI_Handler(void) {
    if(quor_port_clock_security_hse_fired()) {
        quor_port_clock_security_hse_clear();
        QUOR_LOG_E(TAG, "HSE CSS fired: resetting system");
        quor_hal_power_reset();
    }
}

void TAMP_IRQHandler(void) {
    if(!quor_port_clock_security_lse_fired()) return;
    // Detection is switched off before the oscillator is examined and switched on again below if
    // it still reports ready, so a false alarm costs only a log entry.
    quor_port_clock_security_lse_enable(false);
    if(!quor_port_clock_lse_ready()) {
        QUOR_LOG_E(TAG, "LSE CSS fired: resetting system");
        quor_hal_power_reset();
    }
    QUOR_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    quor_port_clock_security_lse_enable(true);
}

void DebugMon_Handler(void) {}

// Runs from the moment the timer is started, but quor_hal_os_tick ignores ticks until the
// scheduler has started.
void SysTick_Handler(void) { quor_hal_os_tick(); }
}
