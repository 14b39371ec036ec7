// SAI1 at register level: block A and the global registers by offset, and
// its kernel clock choice in the reset and clock controller.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    QuorPortSaiRegGcr = 0x00,
    QuorPortSaiRegAcr1 = 0x04,
    QuorPortSaiRegAcr2 = 0x08,
    QuorPortSaiRegAfrcr = 0x0C,
    QuorPortSaiRegAslotr = 0x10,
    QuorPortSaiRegAim = 0x14,
    QuorPortSaiRegAsr = 0x18,
    QuorPortSaiRegAclrfr = 0x1C,
    QuorPortSaiRegAdr = 0x20,
    QuorPortSaiRegPdmcr = 0x44,
};

uint32_t quor_port_sai_read(uint32_t reg);
void quor_port_sai_write(uint32_t reg, uint32_t value);
// SAI1SEL of RCC CCIPR2: PLL1's P output.
void quor_port_sai_kernel_clock_pll1p(void);
}
