/*
 * Converts battery calibrations between a binary file, CSV text and the table built into the
 * firmware sources, with BatCal as the common form. In the binary form a curve keeps its two first
 * and two last voltages whole and the points between as signed one-byte steps. The encoder and the
 * decoder must agree on this layout, and the built-in table passes through the decoder as well.
 */
#include "bat_cal_file.h"

#include <power/power_service/power_bat_cal.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tools {

namespace {

// Low byte first, the order get16 reads back.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

} // namespace

bool encode_bat_cal(const BatCal& cal, std::vector<uint8_t>* out, std::string* error) {
    if(cal.curves.empty() || cal.curves.size() > 0xFFFF) {
        *error = "a calibration needs from 1 to 65535 curves";
        return false;
    }
    // Curve 0 sets the length for all, since the header holds a single point count. At least 4
    // points are needed for the four whole voltages, and this also keeps points - 2 from wrapping.
    size_t points = cal.curves[0].size();
    if(points < 4 || points > 0xFFFF) {
        *error = "a curve needs from 4 to 65535 points";
        return false;
    }
    if(cal.current_range_ma == 0) {
        *error = "the current range must not be 0";
        return false;
    }
    std::vector<uint8_t> f(POWER_BAT_CAL_SIGNATURE, POWER_BAT_CAL_SIGNATURE + 7);
    f.push_back(POWER_BAT_CAL_VERSION);
    put16(f, cal.tolerance_percent);
    put16(f, cal.current_range_ma);
    put16(f, (uint16_t)points);
    put16(f, (uint16_t)cal.curves.size());
    for(size_t b = 0; b < cal.curves.size(); b++) {
        const std::vector<uint16_t>& c = cal.curves[b];
        if(c.size() != points) {
            *error = "curve " + std::to_string(b) + " has " + std::to_string(c.size()) + " points, curve 0 has " +
                     std::to_string(points);
            return false;
        }
        put16(f, c[0]);
        put16(f, c[1]);
        for(size_t i = 2; i < points - 2; i++) {
            // Each step is taken from the point before: 3400 then 3450 stores 50. The jumps from
            // point 0 to 1 and into the last but one point are free of this limit, as those
            // voltages are stored whole.
            int step = (int)c[i] - (int)c[i - 1];
            if(step < -128 || step > 127) {
                *error = "curve " + std::to_string(b) + ", point " + std::to_string(i) + ": a step of " +
                         std::to_string(step) + " mV does not fit the encoding (-128..127)";
                return false;
            }
            f.push_back((uint8_t)(int8_t)step);
        }
        put16(f, c[points - 2]);
        put16(f, c[points - 1]);
    }
    *out = std::move(f);
    return true;
}

bool decode_bat_cal(const std::vector<uint8_t>& file, BatCal* out, std::string* error) {
    if(file.size() < POWER_BAT_CAL_HEADER_SIZE || std::memcmp(file.data(), POWER_BAT_CAL_SIGNATURE, 7) != 0) {
        *error = "not a calibration file";
        return false;
    }
    if(file[7] != POWER_BAT_CAL_VERSION) {
        *error = "version " + std::to_string(file[7]) + " is not known";
        return false;
    }
    BatCal c;
    c.tolerance_percent = get16(&file[8]);
    c.current_range_ma = get16(&file[10]);
    size_t points = get16(&file[12]);
    size_t buckets = get16(&file[14]);
    // A curve takes points + 4 bytes: four voltages of 2 bytes and points - 4 steps. With 21
    // points that is 25 bytes. Extra bytes after the curves are accepted.
    if(points < 4 || file.size() < POWER_BAT_CAL_HEADER_SIZE + buckets * (points + 4)) {
        *error = "the curves do not fit the file";
        return false;
    }
    const uint8_t* p = file.data() + POWER_BAT_CAL_HEADER_SIZE;
    for(size_t b = 0; b < buckets; b++, p += points + 4) {
        std::vector<uint16_t> curve = {get16(p), get16(p + 2)};
        // The steps start at byte 4, behind two voltages, and add up from the second one. The cast
        // to int8_t restores the sign, so 0xFE lowers the voltage by 2.
        for(size_t i = 2; i < points - 2; i++) curve.push_back((uint16_t)(curve.back() + (int8_t)p[2 + i]));
        // With 6 points the steps fill bytes 4 and 5, and the last two voltages start at bytes 6
        // and 8.
        curve.push_back(get16(p + 2 + points - 2));
        curve.push_back(get16(p + 4 + points - 2));
        c.curves.push_back(curve);
    }
    *out = c;
    return true;
}

bool parse_bat_cal_csv(const std::string& text, BatCal* out, std::string* error) {
    // The text carries only curves, so the tolerance and current range come from the caller's
    // *out, which is replaced only on success.
    BatCal c = *out;
    c.curves.clear();
    std::istringstream in(text);
    std::string line;
    // n counts blank and comment lines too, so that errors name the line as an editor shows it.
    for(int n = 1; std::getline(in, line); n++) {
        line = line.substr(0, line.find('#'));
        if(line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::vector<uint16_t> curve;
        std::istringstream fields(line);
        std::string field;
        while(std::getline(fields, field, ',')) {
            char* end = nullptr;
            long v = std::strtol(field.c_str(), &end, 10);
            while(end && (*end == ' ' || *end == '\t' || *end == '\r')) end++;
            // strtol clamps a number too big for long to the type's limits, so the range test
            // refuses it as well.
            if(!end || end == field.c_str() || *end || v < 0 || v > 0xFFFF) {
                *error = "line " + std::to_string(n) + ": '" + field + "' is not a voltage in mV";
                return false;
            }
            curve.push_back((uint16_t)v);
        }
        // Curves of unequal length pass here; encode_bat_cal refuses them.
        c.curves.push_back(curve);
    }
    if(c.curves.empty()) {
        *error = "no curves";
        return false;
    }
    *out = c;
    return true;
}

// Builds a file image in memory from the built-in table and decodes it, so the step arithmetic
// exists only once.
BatCal builtin_bat_cal() {
    const PowerBatCalibration& b = power_crude_cal;
    std::vector<uint8_t> file(POWER_BAT_CAL_HEADER_SIZE);
    std::memcpy(file.data(), POWER_BAT_CAL_SIGNATURE, 7);
    file[7] = POWER_BAT_CAL_VERSION;
    // Bytes 9, 13 and 15, the high halves of the tolerance and the two counts, stay zero from the
    // vector's construction.
    file[8] = (uint8_t)b.tolerance;
    file[10] = (uint8_t)b.current_range;
    file[11] = (uint8_t)(b.current_range >> 8);
    file[12] = (uint8_t)b.percent_points;
    file[14] = (uint8_t)b.current_points;
    // The table's curves are copied unchanged, so they must already have the file's layout of
    // percent_points + 4 bytes each.
    file.insert(file.end(), b.curves, b.curves + b.current_points * (b.percent_points + 4));
    BatCal cal;
    std::string error;
    decode_bat_cal(file, &cal, &error);
    return cal;
}

} // namespace tools
