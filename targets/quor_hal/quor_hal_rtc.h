// Real-time clock: date and time with milliseconds.
#pragma once

#include <datetime/datetime.h>

#include <cstdint>

extern "C" {

// Initialisation looks for this value in backup register 0 and loads the default date when it
// finds anything else.
#define QUOR_HAL_RTC_MARKER 0x10F1U

void quor_hal_rtc_init_early(void);
void quor_hal_rtc_deinit_early(void);
void quor_hal_rtc_init(void);
void quor_hal_rtc_get_datetime(DateTimeMs* datetime);
void quor_hal_rtc_set_datetime(const DateTimeMs* datetime);
uint32_t quor_hal_rtc_get_timestamp(void);
}
