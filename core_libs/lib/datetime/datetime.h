// Calendar: Gregorian dates and times, seconds since 1970-01-01 00:00:00
// (no time zone). Day of week 1 (Monday) .. 7 (Sunday), as the RTC counts.
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint16_t year;
    uint8_t month; // 1..12
    uint8_t dayofmonth; // 1..31
    uint8_t dayofweek; // 1..7
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} DateTime;

typedef struct {
    DateTime dt;
    uint16_t millis;
} DateTimeMs;

extern const uint16_t datetime_days_per_year[2];
extern const uint8_t datetime_days_per_month[2][12];

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
int64_t datetime_datetime_to_timestamp(const DateTime* datetime);
void datetime_timestamp_to_datetime(int64_t timestamp, DateTime* datetime);
// Day of week (1 Monday .. 7 Sunday) of a date.
uint8_t datetime_day_of_week(uint16_t year, uint8_t month, uint8_t day);
}
