/*
 * Brings up the USB PHY and the OTG core in one straight pass: bus enables, PHY and pins, the two
 * power boosters, core reset, then session override and soft disconnect. Each hardware condition
 * is polled through the same bounded wait. The function returns nothing, so the log is its only
 * report of success or failure.
 */
#include "quor_hal_usb.h"

#include "port/quor_port_usb.h"
#include "quor_hal_bus.h"
#include "quor_hal_gpio.h"

#include <quor/core/log.h>
#include <toolbox/precise_timer.h>

#define TAG "QuorHalUsb"

namespace {

constexpr uint32_t kWaitUs = 10000;

constexpr uint32_t kPhyEn = 1U << 0;
constexpr uint32_t kPhyPdctrl = 1U << 1;
constexpr uint32_t kPhyClkselShift = 2;
constexpr uint32_t kPhyClksel16MHz = 0x3; // 0011: 16 MHz reference

constexpr uint32_t kGahbcfgGintmsk = 1U << 0;
constexpr uint32_t kGrstctlCsrst = 1U << 0;
constexpr uint32_t kGrstctlAhbidl = 1U << 31;
constexpr uint32_t kGccfgVbusSense = (1U << 21) | (1U << 25);
constexpr uint32_t kGccfgBsessionOverride = (1U << 23) | (1U << 24); // override enable, value: valid
constexpr uint32_t kDctlSdis = 1U << 1;

// These conditions share the signature the timer polls with; the argument is unused and wait()
// passes null for it.
bool boost_ready(void*) { return quor_port_pwr_boost_ready(); }
bool usb_boost_ready(void*) { return quor_port_pwr_usb_boost_ready(); }
bool ahb_idle(void*) { return quor_port_usb_read(QuorPortUsbRegGrstctl) & kGrstctlAhbidl; }
// The core clears the reset bit itself when the reset has finished, so a zero bit means done.
bool reset_done(void*) { return !(quor_port_usb_read(QuorPortUsbRegGrstctl) & kGrstctlCsrst); }

// One wait of the bring-up: 10 ms for the condition.
bool wait(PreciseTimerCondition condition) {
    // A fresh timer for each call gives every step its own 10 ms; the five waits of a bring-up can
    // add up to about 50 ms.
    PreciseTimer timer = precise_timer_create(kWaitUs);
    return precise_timer_wait_for(&timer, condition, nullptr);
}

} // namespace

extern "C" {

void quor_hal_usb_init(void) {
    quor_hal_bus_enable(QuorHalBusUSBPHY);
    quor_hal_bus_enable(QuorHalBusOTG_HS);

    quor_port_usb_phy_clock_hse();
    uint32_t phy = quor_port_usb_phy_read();
    // Only the power-down control bit is kept from the old value and the rest is rebuilt. With
    // that bit clear the result is 1 | (3 << 2) = 0xD.
    phy = (phy & kPhyPdctrl) | kPhyEn | (kPhyClksel16MHz << kPhyClkselShift);
    quor_port_usb_phy_write(phy);
    quor_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    quor_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);

    quor_port_pwr_usb_supply_valid();
    quor_port_pwr_boost_enable();
    if(!wait(boost_ready)) {
        QUOR_LOG_E(TAG, "Failed to enable EPOD booster");
        return;
    }
    // USB power is switched on only after the first booster reports ready, and its own booster is
    // then waited for separately.
    quor_port_pwr_usb_power_enable();
    if(!wait(usb_boost_ready)) {
        QUOR_LOG_E(TAG, "Failed to enable USBEPOD booster");
        return;
    }

    // Masks the core's global interrupt so that the reset and the set-up after it raise none.
    quor_port_usb_write(QuorPortUsbRegGahbcfg, quor_port_usb_read(QuorPortUsbRegGahbcfg) & ~kGahbcfgGintmsk);

    // A core reset may be requested only while the AHB master is idle, or it could cut into a
    // running bus transfer.
    if(!wait(ahb_idle)) {
        QUOR_LOG_E(TAG, "AHB is not idle before core reset");
        return;
    }
    quor_port_usb_write(QuorPortUsbRegGrstctl, quor_port_usb_read(QuorPortUsbRegGrstctl) | kGrstctlCsrst);
    if(!wait(reset_done)) {
        QUOR_LOG_E(TAG, "Failed to reset USB core");
        return;
    }
    if(!wait(ahb_idle)) {
        QUOR_LOG_E(TAG, "AHB is not idle after core reset");
        return;
    }

    uint32_t gccfg = quor_port_usb_read(QuorPortUsbRegGccfg);
    // With VBUS sensing off the core cannot detect a session itself, so the override declares one
    // valid in the same write.
    quor_port_usb_write(QuorPortUsbRegGccfg, (gccfg & ~kGccfgVbusSense) | kGccfgBsessionOverride);
    quor_port_usb_write(QuorPortUsbRegDctl, quor_port_usb_read(QuorPortUsbRegDctl) | kDctlSdis);
    QUOR_LOG_I(TAG, "Init OK");
}
}
