// STM32U5 port: the OTG high-speed core's registers by offset, its PHY's
// kernel clock (OTGHSSEL 00: the crystal) and control register in the
// system configuration controller, and the power controller's USB supply
// (SVMCR USV) and boosters (VOSR BOOSTEN and BOOSTRDY, USBPWREN with
// USBBOOSTEN and USBBOOSTRDY). The bring-up's sequence and waits are the
// abstraction's.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's USB core model stands behind the
// same interface, where the bring-up is tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_usb.h>

using namespace u5;

namespace {

constexpr uint32_t kCcipr2OtghsselMask = 3U << 26;
constexpr uint32_t kSvmcrUsv = 1U << 28;
constexpr uint32_t kVosrUsbboostrdy = 1U << 13, kVosrUsbboosten = 1U << 20, kVosrUsbpwren = 1U << 21;

} // namespace

extern "C" {

uint32_t quor_port_usb_read(uint32_t reg) { return reg32(kOtgHs + (reg & 0xFFFCU)); }
void quor_port_usb_write(uint32_t reg, uint32_t value) { reg32(kOtgHs + (reg & 0xFFFCU)) = value; }

void quor_port_usb_phy_clock_hse(void) { reg32(kRccCcipr2) &= ~kCcipr2OtghsselMask; }
uint32_t quor_port_usb_phy_read(void) { return reg32(kSyscfgOtghsphycr); }
void quor_port_usb_phy_write(uint32_t value) { reg32(kSyscfgOtghsphycr) = value; }

void quor_port_pwr_usb_supply_valid(void) { reg32(kPwrSvmcr) |= kSvmcrUsv; }
void quor_port_pwr_boost_enable(void) { reg32(kPwrVosr) |= kVosrBoosten; }
bool quor_port_pwr_boost_ready(void) { return (reg32(kPwrVosr) & kVosrBoostrdy) != 0; }
void quor_port_pwr_usb_power_enable(void) { reg32(kPwrVosr) |= kVosrUsbpwren | kVosrUsbboosten; }
bool quor_port_pwr_usb_boost_ready(void) { return (reg32(kPwrVosr) & kVosrUsbboostrdy) != 0; }
}
