// STM32U5 port: the real-time clock, its 32.768 kHz clock source and the
// tamper block's backup registers. The calendar logic (initialisation
// mode, synchronisation, shifts) is the abstraction's; these are the
// registers it goes through.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board models the calendar behind the same
// interface).
#include "u5_registers.h"

#include <quor_hal/port/quor_port.h>

using namespace u5;

extern "C" {

bool quor_port_rtc_clock_is_lse(void) { return (reg32(kRccBdcr) & kBdcrRtcselMask) == kBdcrRtcselLse; }

void quor_port_rtc_select_lse(void) {
    reg32(kPwrDbpr) |= kDbprDbp; // backup domain writable
    reg32(kRccBdcr) = (reg32(kRccBdcr) & ~kBdcrRtcselMask) | kBdcrRtcselLse | kBdcrRtcen;
}

void quor_port_rtc_configure(uint32_t prediv_async, uint32_t prediv_sync) {
    reg32(kRtcPrer) = (prediv_sync & 0x7FFFU) | ((prediv_async & 0x7FU) << 16);
}

bool quor_port_rtc_synchronised(void) { return (reg32(kRtcIcsr) & kIcsrRsf) != 0; }
void quor_port_rtc_clear_synchronised(void) { reg32(kRtcIcsr) &= ~kIcsrRsf; }

void quor_port_rtc_read(QuorPortRtcRegisters* r) {
    // SSR first: reading it locks TR and DR until DR is read.
    r->ssr = reg32(kRtcSsr);
    r->tr = reg32(kRtcTr);
    r->dr = reg32(kRtcDr);
    r->prediv_s = reg32(kRtcPrer) & 0x7FFFU;
}

void quor_port_rtc_write_protect_key(uint8_t key) { reg32(kRtcWpr) = key; }

bool quor_port_rtc_enter_init(void) {
    reg32(kRtcIcsr) |= kIcsrInit;
    return (reg32(kRtcIcsr) & kIcsrInitf) != 0;
}

void quor_port_rtc_write(uint32_t tr, uint32_t dr) {
    reg32(kRtcTr) = tr;
    reg32(kRtcDr) = dr;
}

void quor_port_rtc_exit_init(void) { reg32(kRtcIcsr) &= ~kIcsrInit; }

void quor_port_rtc_shift(bool add1s, uint32_t subfs) {
    reg32(kRtcShiftr) = (add1s ? 1U << 31 : 0U) | (subfs & 0x7FFFU);
}

uint32_t quor_port_rtc_backup_read(uint32_t index) { return reg32(kTampBkp0r + 4 * index); }
void quor_port_rtc_backup_write(uint32_t index, uint32_t value) { reg32(kTampBkp0r + 4 * index) = value; }
}
