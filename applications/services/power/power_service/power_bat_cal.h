// Battery gauge: one reading of battery voltage and current to a state of
// charge in percent, from a set of curves - one per current bucket, each
// the battery voltage at evenly spaced charge levels from 0 % to 100 %.
//
// Curves are stored delta-encoded, P + 4 bytes each (little-endian): the
// first two points as 16-bit voltages, the points between as signed 8-bit
// steps from the point before, the last two as 16-bit voltages. Bucket 0 is
// the most negative (discharging) current.
//
// The built-in crude calibration is always there; a calibration file
// ("tkrwcal", version 0) written at the factory replaces it once it loads:
//   0  7  signature "tkrwcal"
//   7  1  version 0
//   8  2  tolerance, percent (only for the log)
//  10  2  current range, mA (currents from -range to +range)
//  12  2  points per curve P (at least 4)
//  14  2  current buckets N
//  16     N curves of P + 4 bytes
#pragma once

#include <cstdint>

extern "C" {

#define POWER_BAT_CAL_PATH "/bkp/recovery/resources/power/factory.bat_cal"
#define POWER_BAT_CAL_SIGNATURE "tkrwcal"
#define POWER_BAT_CAL_VERSION 0
#define POWER_BAT_CAL_HEADER_SIZE 16

typedef struct {
    const uint8_t* curves; // N curves of P + 4 bytes, bucket 0 first
    uint16_t percent_points; // P
    uint16_t current_points; // N
    uint16_t current_range; // mA
    uint16_t tolerance; // percent
    bool is_in_flash; // the built-in one: never freed
} PowerBatCalibration;

// The built-in calibration: 21 points every 5 %, 21 buckets every 300 mA
// from -3000 mA to +3000 mA, tolerance 10 %.
extern const uint8_t power_crude_cal_curves[525];
extern const PowerBatCalibration power_crude_cal;

const PowerBatCalibration* power_get_crude_calibration(void);
// Reads a calibration file through the storage service; null when the file
// is missing or bad (logged with its path and the reason). A null path is
// a fatal check.
PowerBatCalibration* power_load_bat_calibration(const char* path);
void power_unload_bat_calibration(PowerBatCalibration* cal);
// State of charge, 0..100; current positive while charging. Readings
// outside the table are clamped to its nearest bucket.
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma);

// Point `index` of the curve of `bucket` (tests and tools).
uint16_t power_bat_cal_point(const PowerBatCalibration* cal, uint16_t bucket, uint16_t index);
}
