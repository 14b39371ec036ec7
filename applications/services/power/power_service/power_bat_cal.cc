/*
 * Turns a battery voltage and current into a charge percentage by picking the curve for the
 * current and finding the curve point nearest in voltage. A calibration is either the built-in
 * constant or one read from a file, where header and sizes are checked before the curves are
 * allocated. The lookup and the single-point accessor decode through the same sequential reader,
 * which starts afresh on each call, so no state is kept between calls. Loaded calibrations belong
 * to the caller until unloaded.
 */
#include "power_bat_cal.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <storage/storage.h>

#include <cmath>
#include <cstring>

#define TAG "PowerSoc"

namespace {

// Built byte by byte, so the pointer may be unaligned, as it is for the closing points of a curve
// with an odd point count.
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Walks one encoded curve point by point.
class CurveReader {
public:
    // Points come out strictly in order and nothing stops a read past the end, so call next() at
    // most once per point.
    CurveReader(const uint8_t* curve, uint16_t points)
        : curve_(curve)
        , points_(points) {}

    uint16_t next() {
        uint16_t i = index_++;
        // The middle byte is signed: after 3700, a byte of 0xFB (-5) gives 3695. With 21 points,
        // indexes 2 to 18 use bytes 4 to 20, and the last two points start at bytes 21 and 23.
        if(i < 2) value_ = le16(curve_ + 2 * i);
        else if(i < points_ - 2) value_ = (uint16_t)(value_ + (int8_t)curve_[2 + i]);
        else value_ = le16(curve_ + 4 + (points_ - 4) + 2 * (i - (points_ - 2)));
        return value_;
    }

private:
    const uint8_t* curve_;
    uint16_t points_;
    uint16_t index_ = 0;
    uint16_t value_ = 0;
};

// Four full points take 8 bytes and the other P - 4 take one each, hence P + 4: 25 bytes for 21
// points.
size_t curve_size(uint16_t points) { return (size_t)points + 4; }

// Dividing by points - 1 puts the last index at exactly 100. Fractions are dropped: index 1 of 4
// points gives 33.
uint8_t level_of(uint16_t index, uint16_t points) { return (uint8_t)((float)index * 100.0f / (float)(points - 1)); }

} // namespace

extern "C" {

const PowerBatCalibration* power_get_crude_calibration(void) { return &power_crude_cal; }

uint16_t power_bat_cal_point(const PowerBatCalibration* cal, uint16_t bucket, uint16_t index) {
    quor_check(cal);
    quor_check(bucket < cal->current_points && index < cal->percent_points);
    CurveReader r(cal->curves + bucket * curve_size(cal->percent_points), cal->percent_points);
    uint16_t v = 0;
    // Middle points exist only as steps, so everything before the wanted point must be decoded
    // too.
    for(uint16_t i = 0; i <= index; i++) v = r.next();
    return v;
}

uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma) {
    quor_check(cal);
    // A charging current lifts the terminal voltage above the cell's. In 64
    // bits: any reading, however far off, is only far from every point.
    int64_t v = current_ma > 1 ? (int64_t)voltage_mv - 10 : voltage_mv;

    const int32_t n = cal->current_points;
    const int32_t half = n / 2;
    // Zero current falls on the middle bucket. With 21 buckets over 3000 mA, -1500 mA gives 10 - 5
    // = bucket 5.
    float position = (float)half + (float)half * (float)current_ma / (float)cal->current_range;
    // Far outside the table only "out of range" matters; keep the float
    // where an int holds it.
    if(position < -1.0f) position = -1.0f;
    if(position > (float)n) position = (float)n;
    int32_t bucket = (int32_t)roundf(position);
    // Tested before the clamping below, which would hide it. At 21 buckets over 3000 mA, -3100 mA
    // still rounds to bucket 0, while -3200 mA rounds to -1 and is flagged.
    bool out_of_range = bucket < 0 || bucket >= n;
    if(bucket < 0) bucket = 0;
    if(bucket >= n) bucket = n - 1;

    CurveReader r(cal->curves + (size_t)bucket * curve_size(cal->percent_points), cal->percent_points);
    int64_t best = INT64_MAX;
    uint8_t answer = 0;
    for(uint16_t i = 0; i < cal->percent_points; i++) {
        int64_t d = (int64_t)r.next() - v;
        if(d < 0) d = -d;
        // The strict comparison keeps the lower charge level when two points are equally near.
        // There is no interpolation, so 21 points answer in steps of 5 %.
        if(d < best) {
            best = d;
            answer = level_of(i, cal->percent_points);
        }
    }

    long low = (long)((float)answer * (1.0f - (float)cal->tolerance / 100.0f));
    long high = (long)((float)answer * (1.0f + (float)cal->tolerance / 100.0f));
    QUOR_LOG_T(TAG, "%lldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%lld", (long long)v,
               (long)current_ma, (long)answer, low, high, (long)bucket, out_of_range ? " (out of range)" : "",
               (long long)best);
    return answer;
}

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    quor_check(path);
    Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* cal = nullptr;
    uint8_t* curves = nullptr;

    do {
        if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            QUOR_LOG_E(TAG, "Failed to open file: %s", path);
            break;
        }
        uint8_t header[POWER_BAT_CAL_HEADER_SIZE];
        if(storage_file_read(file, header, sizeof header) != sizeof header) {
            QUOR_LOG_E(TAG, "Incomplete header: %s", path);
            break;
        }
        // Compares seven bytes, without the string's terminator, because the eighth header byte is
        // the version.
        if(std::memcmp(header, POWER_BAT_CAL_SIGNATURE, 7) != 0) {
            QUOR_LOG_E(TAG, "Signature mismatch: %s", path);
            break;
        }
        if(header[7] != POWER_BAT_CAL_VERSION) {
            QUOR_LOG_E(TAG, "Unsupported version: %s declares %hhu, we only support %d", path, header[7],
                       POWER_BAT_CAL_VERSION);
            break;
        }
        uint16_t tolerance = le16(header + 8);
        uint16_t range = le16(header + 10);
        uint16_t points = le16(header + 12);
        uint16_t buckets = le16(header + 14);
        // A curve needs its four 16-bit ends; a bucket needs a range to
        // spread the currents over.
        if(points < 4) {
            QUOR_LOG_E(TAG, "Too few percent points: %s declares %hu, at least 4 are needed", path, points);
            break;
        }
        if(buckets == 0 || range == 0) {
            QUOR_LOG_E(TAG, "No current buckets: %s declares %hu over %hu mA", path, buckets, range);
            break;
        }
        // Sizes come from the file: check them against the file before
        // anything is allocated for them.
        uint64_t need = (uint64_t)buckets * curve_size(points);
        uint64_t size = storage_file_size(file);
        // A plain subtraction would wrap to a huge value for a size below the header's. Bytes
        // beyond the declared curves are accepted and ignored.
        uint64_t have = size > POWER_BAT_CAL_HEADER_SIZE ? size - POWER_BAT_CAL_HEADER_SIZE : 0;
        if(need > have) {
            QUOR_LOG_E(TAG, "Incomplete curves: %s declares %llu bytes, holds %llu", path, (unsigned long long)need,
                       (unsigned long long)have);
            break;
        }
        curves = static_cast<uint8_t*>(quor_malloc((size_t)need));
        if(storage_file_read(file, curves, (size_t)need) != need) {
            QUOR_LOG_E(TAG, "Incomplete curves: %s", path);
            break;
        }
        QUOR_LOG_I(TAG, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%", (short)range,
                   (short)range, (short)(2 * range / buckets), (short)(100 / points), (short)tolerance);
        cal = static_cast<PowerBatCalibration*>(quor_malloc(sizeof(PowerBatCalibration)));
        cal->curves = curves;
        cal->percent_points = points;
        cal->current_points = buckets;
        cal->current_range = range;
        cal->tolerance = tolerance;
        cal->is_in_flash = false;
        // The calibration owns the buffer now; clearing the local pointer keeps the shared cleanup
        // below from freeing it.
        curves = nullptr;
    } while(false);

    if(curves) quor_free(curves);
    storage_file_free(file);
    quor_record_close(RECORD_STORAGE);
    return cal;
}

void power_unload_bat_calibration(PowerBatCalibration* cal) {
    quor_check(cal);
    // The built-in calibration is constant data, so unloading it does nothing. For a loaded one
    // the curves go first, since their pointer lives in the structure.
    if(cal->is_in_flash) return;
    quor_free(const_cast<uint8_t*>(cal->curves));
    quor_free(cal);
}
}
