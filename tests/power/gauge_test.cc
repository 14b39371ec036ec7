// The battery gauge: the built-in curves (the three measured ones exactly,
// the designed ones rising with charge and ordered by current), the state
// of charge for the documented readings, and calibration files from the
// card - good ones and each way of being bad.
#include <bat_cal_file.h>
#include <card_image.h>
#include <device_test.h>
#include <power/power_service/power_bat_cal.h>
#include <quor/core/log.h>
#include <quor/core/memmgr_heap.h>
#include <storage_test_support.h>

#include <gmock/gmock.h>

#include <cstring>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Tests how a battery voltage and current become a charge percentage, first with the built-in
// calibration and then with calibration files loaded from a card image. A calibration is a set of
// voltage curves, one for each range of current, and the charge comes from the point nearest to
// the measured voltage on the curve picked by the current. The file tests prepare the card on the
// host, load from it on the device, and check the reasons for refusal in the log after the run.
// bad_files() is called afresh at each of those three stages, so it has to give the same list each
// time.
const PowerBatCalibration* crude() { return power_get_crude_calibration(); }

// Reads one built-in curve through the same accessor the loader's users have, from 0 % to 100 % in
// 21 points, so point i stands for i * 5 percent.
std::vector<uint16_t> curve(uint16_t bucket) {
    std::vector<uint16_t> c;
    for(uint16_t i = 0; i < 21; i++) c.push_back(power_bat_cal_point(crude(), bucket, i));
    return c;
}

} // namespace

TEST(Gauge, BuiltInCurvesHoldTheMeasuredOnesAndAreOrdered) {
    EXPECT_ON_DEVICE([] {
        EXPECT_EQ(curve(0), (std::vector<uint16_t>{2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
                                                   3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893}));
        EXPECT_EQ(curve(10), (std::vector<uint16_t>{3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                                                    3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}));
        EXPECT_EQ(curve(20), (std::vector<uint16_t>{3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
                                                    4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}));
        const uint8_t bucket10[25] = {0xd2, 0x0b, 0xb3, 0x0c, 0x57, 0x4a, 0x3f, 0x37, 0x2b, 0x2e, 0x2c, 0x2e, 0x2e,
                                      0x2e, 0x2c, 0x27, 0x28, 0x32, 0x2e, 0x24, 0x14, 0xfe, 0x0f, 0x4d, 0x10};
        // The stored form is compared as well as the decoded one. A curve takes 25 bytes here, so
        // bucket 10 starts at byte 250.
        EXPECT_EQ(std::memcmp(power_crude_cal_curves + 10 * 25, bucket10, 25), 0);
        EXPECT_EQ(crude()->percent_points, 21);
        EXPECT_EQ(crude()->current_points, 21);
        EXPECT_EQ(crude()->current_range, 3000);
        EXPECT_EQ(crude()->tolerance, 10);
        EXPECT_TRUE(crude()->is_in_flash);
        for(uint16_t b = 0; b < 21; b++) {
            std::vector<uint16_t> c = curve(b);
            // Strictly rising: two equal neighbours would give one voltage two different charges.
            for(size_t i = 1; i < c.size(); i++) EXPECT_LT(c[i - 1], c[i]) << "bucket " << b << " point " << i;
            // Bucket 0 has no lower neighbour to compare with.
            if(b == 0) continue;
            std::vector<uint16_t> lower = curve(b - 1);
            // At the same charge, a higher bucket (more current into the battery) must show a
            // higher voltage at each point, so curves never touch or cross.
            for(size_t i = 0; i < c.size(); i++) EXPECT_LT(lower[i], c[i]) << "bucket " << b << " point " << i;
        }
    });
}

// One input and its expected answer. `mv` is the voltage passed in; the trace line shows it after
// the correction for charging, so 4000 appears there as 3990.
struct Reading {
    int32_t mv;
    int32_t ma;
    uint8_t percent;
    const char* trace; // the trace line, or null
};

TEST(Gauge, StateOfChargeOfTheDocumentedReadings) {
    // Static, so that the device body and the log check can both use it without a capture. For
    // 3700 mV at rest the nearest point of bucket 10 is 3709, point 9, hence 45 % and a difference
    // of 9. The range in brackets is the result less and plus a tenth, cut to whole numbers and
    // not limited to 100: 45 gives 40 to 49, 100 gives 90 to 110.
    static const Reading readings[] = {
        {3700, 0, 45, "3700mV, 0mA => 45% (40%..49%), Ibkt=10, \xCE\x94mV=9"},
        // Charging: 10 mV less, bucket 15.
        {4000, 1500, 65, "3990mV, 1500mA => 65% (58%..71%), Ibkt=15, "},
        // Beyond the table: bucket -2, clamped to 0.
        {3500, -3500, 70, "3500mV, -3500mA => 70% (63%..77%), Ibkt=0 (out of range), "},
        {4250, 0, 100, nullptr},
        {2000, 0, 0, nullptr},
        {5000, 40000, 100, "4990mV, 40000mA => 100% (90%..110%), Ibkt=20 (out of range), "},
        // 1 mA is not a charging current; 2 mA is (3737 lies between 3709
        // and 3755, nearer the upper, 10 mV less nearer the lower).
        {3737, 1, 50, nullptr},
        {3737, 2, 45, nullptr},
        // Readings no charger gives still have an answer.
        {INT32_MIN, INT32_MIN, 0, "-2147483648mV, -2147483648mA => 0% (0%..0%), Ibkt=0 (out of range), "},
        {INT32_MAX, INT32_MAX, 100, "2147483637mV, 2147483647mA => 100% (90%..110%), Ibkt=20 (out of range), "},
    };
    EXPECT_ON_DEVICE(
        [] {
            // The lines checked after the run are logged at trace level.
            quor_log_set_level(QuorLogLevelTrace);
            for(const Reading& r : readings)
                EXPECT_EQ(power_get_battery_charge(crude(), r.mv, r.ma), r.percent) << r.mv << " mV " << r.ma << " mA";
        },
        [](const Outcome& o) {
            for(const Reading& r : readings)
                if(r.trace) {
                    EXPECT_THAT(plain(o.log), HasSubstr(std::string("[T][PowerSoc] ") + r.trace));
                }
        });
}

// ---- calibration files ---------------------------------------------------------------

namespace {

// Builds the 16 bytes in front of the curves: seven of signature, one of version, then four 16-bit
// numbers. `sig` needs at least seven characters.
std::vector<uint8_t> header(const char* sig, uint8_t version, uint16_t tol, uint16_t range, uint16_t points,
                            uint16_t buckets) {
    std::vector<uint8_t> h(sig, sig + 7);
    h.push_back(version);
    // The order is part of the format, and the low byte goes first: 3000 is stored as 0xB8, 0x0B.
    for(uint16_t v : {tol, range, points, buckets}) {
        h.push_back((uint8_t)v);
        h.push_back((uint8_t)(v >> 8));
    }
    return h;
}

struct BadFile {
    // Also the file's name on the card, and so part of the expected log line.
    const char* name;
    std::vector<uint8_t> bytes; // empty: no file at all
    const char* log;
};

std::vector<BadFile> bad_files() {
    std::vector<uint8_t> good;
    std::string err;
    tools::encode_bat_cal(tools::builtin_bat_cal(), &good, &err);
    std::vector<uint8_t> v1 = good;
    // Byte 7 is the version, right behind the signature.
    v1[7] = 1;
    std::vector<uint8_t> cut = good;
    // The built-in curves take 21 * 25 = 525 bytes; one less leaves 524, which the log must
    // report.
    cut.pop_back();
    // Each curve takes its number of points plus 4 bytes, so the header asks for 65535 * 65539 =
    // 4295098365 bytes. That is just above what 32 bits hold: a size worked out in 32 bits would
    // wrap to 131069.
    std::vector<uint8_t> huge = header("tkrwcal", 0, 10, 3000, 65535, 65535);
    huge.resize(huge.size() + 100, 0x20);
    std::vector<uint8_t> few = header("tkrwcal", 0, 10, 3000, 3, 1);
    // One curve of three points takes 3 + 4 = 7 bytes, so the file is complete and the number of
    // points is the one thing wrong with it.
    few.resize(few.size() + 7);
    // No buckets need no curve bytes, so the bare header is a complete file and gets as far as the
    // bucket check.
    std::vector<uint8_t> none = header("tkrwcal", 0, 10, 3000, 21, 0);
    std::vector<uint8_t> flat = header("tkrwcal", 0, 10, 0, 4, 1);
    // Four points take 8 bytes, so here too the size is right, and the range of 0 mA is what
    // remains to refuse.
    flat.resize(flat.size() + 8);
    return {
        {"missing", {}, "[E][PowerSoc] Failed to open file: /bkp/cal/missing"},
        {"short", {'t', 'k', 'r', 'w', 'c', 'a', 'l', 0, 1, 2}, "[E][PowerSoc] Incomplete header: /bkp/cal/short"},
        {"signature", header("tkrwcaX", 0, 10, 3000, 21, 21), "[E][PowerSoc] Signature mismatch: /bkp/cal/signature"},
        {"version", v1, "[E][PowerSoc] Unsupported version: /bkp/cal/version declares 1, we only support 0"},
        {"cut", cut, "[E][PowerSoc] Incomplete curves: /bkp/cal/cut declares 525 bytes, holds 524"},
        // Sizes from the header that the file cannot back: refused before
        // anything is allocated for them.
        {"huge", huge, "[E][PowerSoc] Incomplete curves: /bkp/cal/huge declares 4295098365 bytes, holds 100"},
        {"few_points", few, "[E][PowerSoc] Too few percent points: /bkp/cal/few_points declares 3"},
        {"no_buckets", none, "[E][PowerSoc] No current buckets: /bkp/cal/no_buckets declares 0 over 3000 mA"},
        {"no_range", flat, "[E][PowerSoc] No current buckets: /bkp/cal/no_range declares 1 over 0 mA"},
    };
}

} // namespace

TEST(GaugeFile, GoodFilesLoadAndBadOnesAreRefusedWithTheirReason) {
    std::string image = storage_test::make_card("bat_cal");
    tools::BatCal mine;
    mine.current_range_ma = 2000;
    mine.tolerance_percent = 5;
    // Six points, so 20 % apart. The curves differ by 100 mV at each point, which lets the
    // readings below tell which one was used.
    mine.curves = {{3000, 3300, 3400, 3500, 3800, 4100}, {3100, 3400, 3500, 3600, 3900, 4200}};
    {
        std::string err;
        // The inner scope ends the life of `card` before the device run uses the same image.
        auto card = tools::CardImage::open(image, &err);
        ASSERT_TRUE(card) << err;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tools::encode_bat_cal(mine, &bytes, &err)) << err;
        ASSERT_TRUE(card->write_file("/bkp/cal/mine", bytes.data(), bytes.size(), &err)) << err;
        for(const BadFile& f : bad_files()) {
            // The "missing" case has no bytes; writing it would create an empty file, which is a
            // different failure.
            if(f.bytes.empty()) continue;
            ASSERT_TRUE(card->write_file("/bkp/cal/" + std::string(f.name), f.bytes.data(), f.bytes.size(), &err))
                << err;
        }
    }
    EXPECT_ON_DEVICE(
        [] {
            storage_test::start_services();
            PowerBatCalibration* cal = power_load_bat_calibration("/bkp/cal/mine");
            ASSERT_NE(cal, nullptr);
            EXPECT_FALSE(cal->is_in_flash);
            EXPECT_EQ(cal->percent_points, 6);
            EXPECT_EQ(cal->current_points, 2);
            // Two buckets of 2000 mA: at rest the upper curve (bucket 1).
            EXPECT_EQ(power_get_battery_charge(cal, 3700, 0), 60);
            // The full discharge current picks bucket 0, where 3700 is nearer to 3800 (point 4, 80
            // %) than to 3500. At rest, on the upper curve, it is nearer to 3600 (point 3, 60 %).
            EXPECT_EQ(power_get_battery_charge(cal, 3700, -2000), 80);
            power_unload_bat_calibration(cal);

            // Taken after the good calibration has been unloaded, as freeing it later would hide a
            // leak. The list and paths made by the loop are gone again before the comparison.
            size_t free_before = xPortGetFreeHeapSize();
            for(const BadFile& f : bad_files()) {
                std::string path = "/bkp/cal/" + std::string(f.name);
                EXPECT_EQ(power_load_bat_calibration(path.c_str()), nullptr) << f.name;
            }
            EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << "nothing of a refused file stays allocated";
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            // The range runs from -2000 to 2000 mA, and 4000 mA over two buckets gives the step of
            // 2000.
            EXPECT_THAT(log, HasSubstr("[I][PowerSoc] Loaded cal: -2000mA<=I<=2000mA, Istep=2000mA, %step=16%, "
                                       "tol=+/-5%"));
            for(const BadFile& f : bad_files()) EXPECT_THAT(log, HasSubstr(f.log)) << f.name;
            // The version byte directly follows the signature, so a loader that compared one byte
            // too many would blame the signature for a wrong version.
            EXPECT_THAT(log, ::testing::Not(HasSubstr("Signature mismatch: /bkp/cal/version")));
        },
        storage_test::with_card(image));
}
