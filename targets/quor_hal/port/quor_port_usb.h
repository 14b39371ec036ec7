// The high-speed USB PHY and OTG core at register level, as the bring-up
// programs them: the PHY's kernel clock and its control register in the
// system configuration controller, the power controller's USB supply and
// boosters, and the core's registers by offset.
#pragma once

#include <cstdint>

extern "C" {

// OTG_HS core registers the bring-up touches, by offset.
enum : uint32_t {
    QuorPortUsbRegGahbcfg = 0x008, // GINTMSK bit 0
    QuorPortUsbRegGrstctl = 0x010, // CSRST bit 0, AHBIDL bit 31
    QuorPortUsbRegGccfg = 0x038,
    QuorPortUsbRegDctl = 0x804, // SDIS bit 1
};

uint32_t quor_port_usb_read(uint32_t reg);
void quor_port_usb_write(uint32_t reg, uint32_t value);

// The PHY's kernel clock is the external crystal (HSE).
void quor_port_usb_phy_clock_hse(void);
// SYSCFG OTGHSPHYCR: EN bit 0, PDCTRL bit 1, CLKSEL bits 5..2.
uint32_t quor_port_usb_phy_read(void);
void quor_port_usb_phy_write(uint32_t value);

// Power controller: the separate USB supply marked valid, the EPOD booster,
// then the USB power supply with its own booster.
void quor_port_pwr_usb_supply_valid(void);
void quor_port_pwr_boost_enable(void);
bool quor_port_pwr_boost_ready(void);
void quor_port_pwr_usb_power_enable(void);
bool quor_port_pwr_usb_boost_ready(void);
}
