// The SAI port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others. Nothing answers behind it and the driver above takes its
// honest failure path.
//
// SAI: an audio block that reads as enabled for ever ("quor_hal_sai_disable
// failed").
#include <quor_hal/port/quor_port_sai.h>

extern "C" {

uint32_t quor_port_sai_read(uint32_t reg) { return reg == QuorPortSaiRegAcr1 ? 1U << 16 : 0; }
void quor_port_sai_write(uint32_t reg, uint32_t value) {
    (void)reg;
    (void)value;
}
void quor_port_sai_kernel_clock_pll1p(void) {}
}
