/*
 * Keeps calendar time in the RTC and converts between its BCD registers and a date with
 * milliseconds. Early initialisation selects the LSE clock, the later one sets the prescalers and,
 * without a marker in the backup register, a default date. Reads wait for synchronised registers;
 * both accessors must run outside interrupts.
 */
#include "quor_hal_rtc.h"

#include "port/quor_port.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/thread.h>
#include <toolbox/precise_timer.h>

#define TAG "QuorHalRtc"

namespace {

// (127 + 1) x (255 + 1) = 32768, so a 32.768 kHz clock gives one tick per second and sub-seconds
// count in 1/256 s.
constexpr uint32_t kPredivAsync = 127;
constexpr uint32_t kPredivSync = 255;

uint8_t bcd_to_bin(uint32_t bcd) { return (uint8_t)(((bcd >> 4) & 0xF) * 10 + (bcd & 0xF)); }
uint32_t bin_to_bcd(uint32_t bin) { return ((bin / 10) << 4) | (bin % 10); }

} // namespace

extern "C" {

void quor_hal_rtc_init_early(void) {
    if(!quor_port_rtc_clock_is_lse()) quor_port_rtc_select_lse();
}

void quor_hal_rtc_deinit_early(void) {}

void quor_hal_rtc_init(void) {
    quor_port_rtc_configure(kPredivAsync, kPredivSync);
    if(quor_port_rtc_backup_read(0) != QUOR_HAL_RTC_MARKER) {
        quor_port_rtc_backup_write(0, QUOR_HAL_RTC_MARKER);
        DateTimeMs dt = {};
        dt.dt.year = 2026;
        dt.dt.month = 1;
        dt.dt.dayofmonth = 1;
        dt.dt.dayofweek = datetime_day_of_week(2026, 1, 1);
        quor_hal_rtc_set_datetime(&dt);
    }
    QUOR_LOG_I(TAG, "Init OK");
}

void quor_hal_rtc_get_datetime(DateTimeMs* datetime) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(datetime);
    // One second in total, shared by all retries of the loop below.
    PreciseTimer deadline = precise_timer_create(1000000);
    QuorPortRtcRegisters r;
    for(;;) {
        while(!quor_port_rtc_synchronised()) {
            if(precise_timer_is_expired(&deadline)) quor_crash("RTC sync timeout: RS flag not set in time");
            if(quor_kernel_is_running()) quor_thread_yield();
        }
        QUOR_CRITICAL_ENTER();
        // Tested again with interrupts masked, since the flag may have dropped after the poll.
        // Clearing it after the read makes the next call wait for fresh registers.
        bool still = quor_port_rtc_synchronised();
        if(still) {
            quor_port_rtc_read(&r);
            quor_port_rtc_clear_synchronised();
        }
        QUOR_CRITICAL_EXIT();
        if(still) break;
    }
    DateTime& dt = datetime->dt;
    dt.second = bcd_to_bin(r.tr & 0x7F);
    dt.minute = bcd_to_bin((r.tr >> 8) & 0x7F);
    dt.hour = bcd_to_bin((r.tr >> 16) & 0x3F);
    dt.dayofmonth = bcd_to_bin(r.dr & 0x3F);
    dt.month = bcd_to_bin((r.dr >> 8) & 0x1F);
    dt.dayofweek = (uint8_t)((r.dr >> 13) & 0x7);
    dt.year = (uint16_t)(2000 + bcd_to_bin((r.dr >> 16) & 0xFF));
    uint32_t prediv = r.prediv_s & 0x7FFF;
    uint32_t ssr = r.ssr;
    if(ssr > prediv) {
        // A shift is pending: the calendar is one second ahead.
        datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&dt) - 1, &dt);
        // With prediv 255, ssr 300 becomes 44, which gives (255 - 44) x 1000 / 256 = 824 ms.
        ssr %= prediv + 1;
    }
    datetime->millis = (uint16_t)((prediv - ssr) * 1000U / (prediv + 1));
}

void quor_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    quor_check(!quor_kernel_is_irq_or_masked());
    quor_check(datetime);
    const DateTime& dt = datetime->dt;
    QUOR_CRITICAL_ENTER();
    // These two keys, in this order, unlock the registers; 0xFF below locks them again.
    quor_port_rtc_write_protect_key(0xCA);
    quor_port_rtc_write_protect_key(0x53);
    while(!quor_port_rtc_enter_init()) {
    }
    uint32_t tr = (bin_to_bcd(dt.hour) << 16) | (bin_to_bcd(dt.minute) << 8) | bin_to_bcd(dt.second);
    uint32_t dr = (bin_to_bcd((uint32_t)(dt.year - 2000) % 100) << 16) | ((uint32_t)(dt.dayofweek & 7) << 13) |
                  (bin_to_bcd(dt.month) << 8) | bin_to_bcd(dt.dayofmonth);
    quor_port_rtc_write(tr, dr);
    quor_port_rtc_exit_init();
    while(!quor_port_rtc_synchronised()) {
    }
    // The shift adds a second and takes back subfs / 256 of one: 500 ms gives 255 - 128 = 127, so
    // about 0.504 s is added.
    uint32_t subfs = kPredivSync - (kPredivSync + 1) * datetime->millis / 1000U;
    quor_port_rtc_shift(true, subfs);
    quor_port_rtc_write_protect_key(0xFF);
    QUOR_CRITICAL_EXIT();
}

uint32_t quor_hal_rtc_get_timestamp(void) {
    DateTimeMs dt;
    quor_hal_rtc_get_datetime(&dt);
    return (uint32_t)datetime_datetime_to_timestamp(&dt.dt);
}
}
