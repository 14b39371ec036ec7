// Host port: the vector table. Interrupt lines of the simulated CPU call
// the firmware's vector handlers, as the device's vector table does.
#include "host_port.h"

#include <host_kernel.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_interrupt.h>
#include <sim/board/board.h>

// Vectors whose handlers live outside the hardware abstraction, in the
// driver that owns the peripheral. As in the device's vector table they are
// weak: an image without that driver leaves the line unhandled.
extern "C" void TIM2_IRQHandler(void) __attribute__((weak));

namespace host_port {

void install_vectors() {
    sim::Board::get().run_started();
    struct Vector {
        uint32_t irq;
        void (*handler)();
    };
    static const Vector vectors[] = {
        {4, TAMP_IRQHandler},
        {9, RCC_IRQHandler},
        {11, EXTI0_IRQHandler},
        {12, EXTI1_IRQHandler},
        {13, EXTI2_IRQHandler},
        {14, EXTI3_IRQHandler},
        {15, EXTI4_IRQHandler},
        {16, EXTI5_IRQHandler},
        {17, EXTI6_IRQHandler},
        {18, EXTI7_IRQHandler},
        {19, EXTI8_IRQHandler},
        {20, EXTI9_IRQHandler},
        {21, EXTI10_IRQHandler},
        {22, EXTI11_IRQHandler},
        {23, EXTI12_IRQHandler},
        {24, EXTI13_IRQHandler},
        {25, EXTI14_IRQHandler},
        {26, EXTI15_IRQHandler},
        {29, GPDMA1_Channel0_IRQHandler},
        {30, GPDMA1_Channel1_IRQHandler},
        {31, GPDMA1_Channel2_IRQHandler},
        {32, GPDMA1_Channel3_IRQHandler},
        {33, GPDMA1_Channel4_IRQHandler},
        {34, GPDMA1_Channel5_IRQHandler},
        {35, GPDMA1_Channel6_IRQHandler},
        {36, GPDMA1_Channel7_IRQHandler},
        {61, USART1_IRQHandler},
        {62, USART2_IRQHandler},
        {63, USART3_IRQHandler},
        {64, UART4_IRQHandler},
        {65, UART5_IRQHandler},
        {66, LPUART1_IRQHandler},
        {67, LPTIM1_IRQHandler},
        {68, LPTIM2_IRQHandler},
        {73, OTG_HS_IRQHandler},
        {78, SDMMC1_IRQHandler},
        {80, GPDMA1_Channel8_IRQHandler},
        {81, GPDMA1_Channel9_IRQHandler},
        {82, GPDMA1_Channel10_IRQHandler},
        {83, GPDMA1_Channel11_IRQHandler},
        {84, GPDMA1_Channel12_IRQHandler},
        {85, GPDMA1_Channel13_IRQHandler},
        {86, GPDMA1_Channel14_IRQHandler},
        {87, GPDMA1_Channel15_IRQHandler},
        {95, FPU_IRQHandler},
        {98, LPTIM3_IRQHandler},
        {106, UCPD1_IRQHandler},
        {110, LPTIM4_IRQHandler},
        {114, LPDMA1_Channel0_IRQHandler},
        {115, LPDMA1_Channel1_IRQHandler},
        {116, LPDMA1_Channel2_IRQHandler},
        {117, LPDMA1_Channel3_IRQHandler},
        {118, DMA2D_IRQHandler},
        {126, USART6_IRQHandler},
    };
    for(const auto& v : vectors) host_kernel::irq_set_handler(v.irq, v.handler);
    if(TIM2_IRQHandler) host_kernel::irq_set_handler(45, TIM2_IRQHandler);
}

} // namespace host_port
