/*
 * Tracks the system clock through its two states, 4 MHz and 160 MHz. Each transition updates the
 * local frequency and the port's copy together, and full init also restarts the tick.
 */
#include "quor_hal_clock.h"

#include "port/quor_port.h"
#include "port/quor_port_cortex.h"

#include <quor/core/check.h>
#include <quor/core/log.h>

#define TAG "QuorHalClock"

namespace {
uint32_t system_clock_hz = 4000000U;
bool pll1_p_is_kernel_clock = false;
} // namespace

extern "C" {

void quor_hal_clock_init_early(void) {
    system_clock_hz = 4000000U;
    quor_port_set_system_clock(system_clock_hz);
    quor_port_systick_start(system_clock_hz, false);
}

void quor_hal_clock_deinit_early(void) {
    quor_port_clock_reset();
    system_clock_hz = 4000000U;
    pll1_p_is_kernel_clock = false;
    quor_port_set_system_clock(system_clock_hz);
}

void quor_hal_clock_init(void) {
    // The running tick was set up for 4 MHz and would come 40 times too fast at 160 MHz, so it
    // stops before the switch and restarts with the new frequency.
    quor_port_systick_stop_interrupt();
    // HSE 16 MHz, PLL1 M = 1, N = 10, P = R = 1: 160 MHz on P and R.
    quor_port_clock_init_160mhz();
    system_clock_hz = 160000000U;
    pll1_p_is_kernel_clock = true;
    quor_port_set_system_clock(system_clock_hz);
    quor_port_systick_start(system_clock_hz, true);
    QUOR_LOG_I(TAG, "Init OK");
}

uint32_t quor_hal_clock_get_freq(QuorHalClockHW hw) {
    if(hw == QuorHalClockHwSdMmc12 || hw == QuorHalClockHwSAI1) {
        // Before full init, or after a deinit, PLL1 P does not supply these peripherals, so asking
        // is a fatal error.
        quor_check(pll1_p_is_kernel_clock);
        return 160000000U;
    }
    quor_crash("Unknown hardware");
}

uint32_t quor_hal_clock_get_system_freq(void) { return system_clock_hz; }
}
