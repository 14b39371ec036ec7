// Battery calibration files ("tkrwcal", version 0) for the device's gauge:
// curves in millivolts, one per current bucket (bucket 0 the most negative
// current), each with the same number of points from 0 % to 100 % charge.
// The firmware reads them from /bkp/recovery/resources/power/factory.bat_cal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr const char* kBatCalDevicePath = "/bkp/recovery/resources/power/factory.bat_cal";

struct BatCal {
    uint16_t current_range_ma = 3000;
    uint16_t tolerance_percent = 10;
    std::vector<std::vector<uint16_t>> curves;
};

// The file bytes; false when the curves cannot be stored (fewer than 4
// points, uneven curves, a step between inner points beyond a signed byte).
bool encode_bat_cal(const BatCal& cal, std::vector<uint8_t>* out, std::string* error);
bool decode_bat_cal(const std::vector<uint8_t>& file, BatCal* out, std::string* error);
// One curve per line, millivolts separated by commas; '#' starts a comment.
bool parse_bat_cal_csv(const std::string& text, BatCal* out, std::string* error);
// The firmware's built-in calibration, decoded.
BatCal builtin_bat_cal();

} // namespace tools
