// The USB port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others. Nothing answers behind it and the driver above takes its
// honest failure path.
//
// USB: a booster that never gets ready ("Failed to enable EPOD booster").
#include <quor_hal/port/quor_port_usb.h>

extern "C" {

uint32_t quor_port_usb_read(uint32_t reg) {
    (void)reg;
    return 0;
}
void quor_port_usb_write(uint32_t reg, uint32_t value) {
    (void)reg;
    (void)value;
}
void quor_port_usb_phy_clock_hse(void) {}
uint32_t quor_port_usb_phy_read(void) { return 0; }
void quor_port_usb_phy_write(uint32_t value) { (void)value; }
void quor_port_pwr_usb_supply_valid(void) {}
void quor_port_pwr_boost_enable(void) {}
bool quor_port_pwr_boost_ready(void) { return false; }
void quor_port_pwr_usb_power_enable(void) {}
bool quor_port_pwr_usb_boost_ready(void) { return false; }
}
