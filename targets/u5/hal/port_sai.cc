// STM32U5 port: SAI1's registers by offset, and its kernel clock from
// PLL1's P output (SAI1SEL 010 in CCIPR2). The audio bring-up programs
// the registers itself.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's SAI model stands behind the same
// interface, where the bring-up is tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_sai.h>

using namespace u5;

extern "C" {

uint32_t quor_port_sai_read(uint32_t reg) { return reg32(kSai1 + (reg & 0xFCU)); }
void quor_port_sai_write(uint32_t reg, uint32_t value) { reg32(kSai1 + (reg & 0xFCU)) = value; }

void quor_port_sai_kernel_clock_pll1p(void) {
    constexpr uint32_t kShift = 5, kMask = 7U << kShift, kPll1P = 2U << kShift;
    reg32(kRccCcipr2) = (reg32(kRccCcipr2) & ~kMask) | kPll1P;
}
}
