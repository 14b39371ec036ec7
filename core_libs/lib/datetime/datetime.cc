/*
 * Converts between calendar fields and a signed count of seconds since 1970, and works out
 * weekdays. Both directions step through whole years and then whole months, taking the lengths
 * from the two tables through the leap year test, so the work grows with the distance from 1970. A
 * null struct pointer ends in a fatal check.
 */
#include "datetime.h"

#include <quor/core/check.h>

extern "C" {

const uint16_t datetime_days_per_year[2] = {365, 366};
const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Century years count only when divisible by 400: 1900 has 365 days, 2000 has 366.
bool datetime_is_leap_year(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint16_t datetime_get_days_per_year(uint16_t year) { return datetime_days_per_year[datetime_is_leap_year(year)]; }

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    quor_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

int64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    quor_check(datetime);
    int64_t days = 0;
    for(uint16_t y = 1970; y < datetime->year; y++) days += datetime_get_days_per_year(y);
    bool leap = datetime_is_leap_year(datetime->year);
    // Adds only the months already completed; the bound of 12 keeps a larger month field away from
    // the fatal check in the lookup.
    for(uint8_t m = 1; m < datetime->month && m <= 12; m++) days += datetime_get_days_per_month(leap, m);
    days += datetime->dayofmonth - 1;
    return days * 86400 + (int64_t)datetime->hour * 3600 + (int64_t)datetime->minute * 60 + datetime->second;
}

uint8_t datetime_day_of_week(uint16_t year, uint8_t month, uint8_t day) {
    // Sakamoto's method: 0 = Sunday.
    static const uint8_t t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the previous year, which puts the leap day at its end. For
    // 1970-01-01, y is 1969 and the sum 2447, giving 4, Thursday.
    int y = year - (month < 3 ? 1 : 0);
    int w = (y + y / 4 - y / 100 + y / 400 + t[(month - 1) % 12] + day) % 7;
    return (uint8_t)(w == 0 ? 7 : w);
}

void datetime_timestamp_to_datetime(int64_t timestamp, DateTime* datetime) {
    quor_check(datetime);
    int64_t days = timestamp / 86400;
    int64_t secs = timestamp % 86400;
    // Division truncates toward zero, so a time before 1970 leaves negative seconds. Timestamp -1
    // becomes day -1 and second 86399: 1969-12-31 23:59:59.
    if(secs < 0) {
        secs += 86400;
        days--;
    }
    datetime->hour = (uint8_t)(secs / 3600);
    datetime->minute = (uint8_t)(secs / 60 % 60);
    datetime->second = (uint8_t)(secs % 60);
    uint16_t year = 1970;
    while(days < 0) {
        year--;
        days += datetime_get_days_per_year(year);
    }
    while(days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    while(days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    datetime->year = year;
    datetime->month = month;
    datetime->dayofmonth = (uint8_t)(days + 1);
    datetime->dayofweek = datetime_day_of_week(year, month, datetime->dayofmonth);
}
}
