// Interrupts: a registry of routines for the peripherals drivers claim at
// run time (one slot per id), the vector handlers that dispatch to them,
// fault reports, and exception names for crash reports.
#pragma once

#include <cstdint>

extern "C" {

// Each value is an index into both the slot array and the device number table in the source file,
// so the two must keep the same order. For example, Uart4 is 28, and entry 28 of the table is
// device interrupt 64.
typedef enum {
    QuorHalInterruptIdSdMmc1 = 0,
    // GPDMA1 channel n has id 1 + n, so channel 15 is 16, just below the first LPDMA1 id.
    QuorHalInterruptIdGPDMA1Channel0 = 1,
    QuorHalInterruptIdGPDMA1Channel1,
    QuorHalInterruptIdGPDMA1Channel2,
    QuorHalInterruptIdGPDMA1Channel3,
    QuorHalInterruptIdGPDMA1Channel4,
    QuorHalInterruptIdGPDMA1Channel5,
    QuorHalInterruptIdGPDMA1Channel6,
    QuorHalInterruptIdGPDMA1Channel7,
    QuorHalInterruptIdGPDMA1Channel8,
    QuorHalInterruptIdGPDMA1Channel9,
    QuorHalInterruptIdGPDMA1Channel10,
    QuorHalInterruptIdGPDMA1Channel11,
    QuorHalInterruptIdGPDMA1Channel12,
    QuorHalInterruptIdGPDMA1Channel13,
    QuorHalInterruptIdGPDMA1Channel14,
    QuorHalInterruptIdGPDMA1Channel15,
    // LPDMA1 channel n has id 17 + n, which ends at 20.
    QuorHalInterruptIdLPDMA1Channel0 = 17,
    QuorHalInterruptIdLPDMA1Channel1,
    QuorHalInterruptIdLPDMA1Channel2,
    QuorHalInterruptIdLPDMA1Channel3,
    QuorHalInterruptIdDMA2D = 21,
    // Both GPU2D ids map to 0 in the number table, the value that quor_hal_interrupt_get_irq
    // returns for none.
    QuorHalInterruptIdGPU2D = 22,
    QuorHalInterruptIdGPU2DError = 23,
    QuorHalInterruptIdUsart1 = 24,
    QuorHalInterruptIdUsart2 = 25,
    QuorHalInterruptIdUsart3 = 26,
    QuorHalInterruptIdUsart6 = 27,
    QuorHalInterruptIdUart4 = 28,
    QuorHalInterruptIdUart5 = 29,
    QuorHalInterruptIdRcc = 30,
    QuorHalInterruptIdLPUART1 = 31,
    QuorHalInterruptIdLPTIM1 = 32,
    QuorHalInterruptIdLPTIM2 = 33,
    QuorHalInterruptIdLPTIM3 = 34,
    QuorHalInterruptIdLPTIM4 = 35,
    QuorHalInterruptIdUCPD1 = 36,
    QuorHalInterruptIdUSBHS = 37,
    // Sizes the tables and bounds the index checks, so it has to stay one above the last id.
    QuorHalInterruptIdMax = 38,
} QuorHalInterruptId;

// A larger value is more urgent, the reverse of the hardware scale. The hardware level is 10 minus
// the value, so Lowest to Highest cover 13 down to 7.
typedef enum {
    QuorHalInterruptPriorityLowest = -3,
    QuorHalInterruptPriorityLower = -2,
    QuorHalInterruptPriorityLow = -1,
    QuorHalInterruptPriorityNormal = 0,
    QuorHalInterruptPriorityHigh = 1,
    QuorHalInterruptPriorityHigher = 2,
    QuorHalInterruptPriorityHighest = 3,
    // Stands apart from the range above: it becomes hardware level 4 and can interrupt routines at
    // all the other registry levels. The values 4 and 5 are not accepted.
    QuorHalInterruptPriorityKamiSama = 6,
} QuorHalInterruptPriority;

// Called from the vector handler, so it runs in interrupt context and must not block. The context
// has to stay valid until the routine is removed.
typedef void (*QuorHalInterruptISR)(void* context);

void quor_hal_interrupt_init(void);
// Picks KamiSama before the kernel runs and Normal afterwards; use the _ex form when the level
// must not depend on the time of the call. A null isr frees the slot.
void quor_hal_interrupt_set_isr(QuorHalInterruptId index, QuorHalInterruptISR isr, void* context);
// The slot must be free when a routine is installed, and the id and priority must be valid, or a
// check fails.
void quor_hal_interrupt_set_isr_ex(QuorHalInterruptId index, QuorHalInterruptPriority priority,
                                   QuorHalInterruptISR isr, void* context);
// Name of exception `exception_number` (IRQ n is n + 16), or null.
const char* quor_hal_interrupt_get_name(uint32_t exception_number);
// Device interrupt number behind a registry id (0 for none).
uint32_t quor_hal_interrupt_get_irq(QuorHalInterruptId index);

// Vector handlers.
void SDMMC1_IRQHandler(void);
void GPDMA1_Channel0_IRQHandler(void);
void GPDMA1_Channel1_IRQHandler(void);
void GPDMA1_Channel2_IRQHandler(void);
void GPDMA1_Channel3_IRQHandler(void);
void GPDMA1_Channel4_IRQHandler(void);
void GPDMA1_Channel5_IRQHandler(void);
void GPDMA1_Channel6_IRQHandler(void);
void GPDMA1_Channel7_IRQHandler(void);
void GPDMA1_Channel8_IRQHandler(void);
void GPDMA1_Channel9_IRQHandler(void);
void GPDMA1_Channel10_IRQHandler(void);
void GPDMA1_Channel11_IRQHandler(void);
void GPDMA1_Channel12_IRQHandler(void);
void GPDMA1_Channel13_IRQHandler(void);
void GPDMA1_Channel14_IRQHandler(void);
void GPDMA1_Channel15_IRQHandler(void);
void LPDMA1_Channel0_IRQHandler(void);
void LPDMA1_Channel1_IRQHandler(void);
void LPDMA1_Channel2_IRQHandler(void);
void LPDMA1_Channel3_IRQHandler(void);
void DMA2D_IRQHandler(void);
void LPUART1_IRQHandler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void USART3_IRQHandler(void);
void USART6_IRQHandler(void);
void UART4_IRQHandler(void);
void UART5_IRQHandler(void);
void UCPD1_IRQHandler(void);
void RCC_IRQHandler(void);
void LPTIM1_IRQHandler(void);
void LPTIM2_IRQHandler(void);
void LPTIM3_IRQHandler(void);
void LPTIM4_IRQHandler(void);
void OTG_HS_IRQHandler(void);
// The four fault handlers from here on finish in quor_crash; they do not try to resume the code
// that faulted.
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void FPU_IRQHandler(void);
void NMI_Handler(void);
// Serves the LSE clock failure alarm and ignores other tamper causes.
void TAMP_IRQHandler(void);
void DebugMon_Handler(void);
void SysTick_Handler(void);
}
