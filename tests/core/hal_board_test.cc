// Board identity, the NVM record and the RTC across resets.
#include <test_data.h>
#include <device_test.h>
#include <quor/core/log.h>
#include <quor_hal/quor_hal_nvm.h>
#include <quor_hal/quor_hal_rtc.h>
#include <quor_hal/quor_hal_version.h>
#include <version/version.h>

#include <gmock/gmock.h>

#include <cstring>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Views the start of the backup SRAM as the NVM record. The pointer refers into s, so writes
// through it change the state that a device is then started with.
NvmData* nvm_of(sim::BoardState& s) { return reinterpret_cast<NvmData*>(s.backup_sram.data()); }

// Blocks count from 1 and lie 0x80 bytes apart, so block 2 starts at offset 0x80. The index is a
// separate argument so that a test can write one that does not match the block. Bytes beyond size
// keep their previous contents.
void put_otp_block(sim::BoardState& s, int block, uint8_t index, size_t size) {
    uint8_t* p = s.otp.data() + 0x80 * (block - 1);
    std::memset(p, 0, size);
    p[0] = 0x13;
    p[1] = 0x37;
    p[2] = index;
}

} // namespace

TEST(Nvm, WrongMagicIsResetAndReported) {
    device_test::Options opt;
    nvm_of(opt.state)->header.magic = 0x12345678;
    // A boot mode is planted beside the wrong magic. Reading Normal afterwards shows that the
    // whole record was replaced, not just its header.
    nvm_of(opt.state)->boot_mode = 1;
    EXPECT_ON_DEVICE(
        [] {
            // The record is already valid when the test body runs: the reset belongs to device
            // start-up, which comes first.
            EXPECT_TRUE(quor_hal_nvm_is_valid());
            EXPECT_EQ(quor_hal_nvm_get_boot_mode(), QuorHalNvmBootModeNormal);
            EXPECT_FALSE(quor_hal_nvm_is_flag_set(QuorHalNvmFlagDebug));
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            size_t reset = log.find("[W][QuorHalNvm] Data was reset");
            size_t ok = log.find("[I][QuorHalNvm] Init OK");
            ASSERT_NE(reset, std::string::npos);
            EXPECT_LT(reset, ok);
        },
        opt);
}

TEST(Nvm, VersionOneIsMigratedKeepingFlagsAndBootMode) {
    device_test::Options opt;
    NvmData* n = nvm_of(opt.state);
    n->header.magic = QUOR_HAL_NVM_MAGIC;
    n->header.version = 1;
    // The flag's enum value is a bit position, so it is shifted to form the mask.
    n->flags = 1u << QuorHalNvmFlagDebug;
    n->boot_mode = QuorHalNvmBootModeUpdate;
    EXPECT_ON_DEVICE(
        [] {
            const auto* rec = reinterpret_cast<const NvmData*>(sim::Board::get().backup_sram.data());
            // Looks at the raw memory, because the header version and the stored version reference
            // are what the migration changes, while the getters below cover what it must keep.
            EXPECT_EQ(rec->header.version, 2u);
            // The field does not hold a host pointer. object_at turns the stored value back into
            // one, which can then be compared with version_get().
            EXPECT_EQ(sim::Board::get().object_at(rec->version), version_get());
            EXPECT_EQ(quor_hal_nvm_get_boot_mode(), QuorHalNvmBootModeUpdate);
            EXPECT_TRUE(quor_hal_nvm_is_flag_set(QuorHalNvmFlagDebug));
            EXPECT_EQ(quor_log_get_level(), QuorLogLevelDebug) << "the debug flag turns on debug logging";
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), testing::Not(HasSubstr("Data was reset"))); }, opt);
}

TEST(Otp, ProvisioningRuleAndFallbacks) {
    device_test::Options opt;
    put_otp_block(opt.state, 1, 2, 26); // magic right, index wrong: not provisioned
    put_otp_block(opt.state, 2, 2, 10); // provisioned
    EXPECT_ON_DEVICE(
        [] {
            const QuorHalVersionState* s = quor_hal_version_get_state();
            EXPECT_FALSE(s->otp1_valid);
            EXPECT_TRUE(s->otp2_valid);
            EXPECT_FALSE(s->otp3_valid) << "all 0xFF is empty";
            // The model and hardware codes come from block 1, which was rejected, so both read
            // "Unknown". The target falls back to the one the firmware was built for, and the
            // match below is then true.
            EXPECT_STREQ(s->model_code, "Unknown");
            EXPECT_STREQ(s->hw_version_code, "Unknown");
            EXPECT_EQ(quor_hal_version_get_hw_target(), version_get_target(version_get()));
            EXPECT_TRUE(quor_hal_version_check_target_match());
            // The unique id is kept last byte first; the MAC falls back to it.
            EXPECT_EQ(s->hw_uid[0], sim::BoardState::defaults().uid[11]);
            // 0x02 in the first byte of a MAC address marks it as locally administered, as fits an
            // address derived from the chip's id.
            EXPECT_EQ(s->usb_mac[0], 0x02);
        },
        {}, opt);
}

TEST(Otp, ProvisionedTargetDecidesTheMatch) {
    device_test::Options opt;
    put_otp_block(opt.state, 1, 1, 26);
    uint8_t* b = opt.state.otp.data();
    // Bytes 14 to 21 take the eight characters without a terminator, since byte 22 already belongs
    // to the next field. The reader has to end the string itself.
    std::memcpy(b + 14, "VANTREL1", 8);
    b[22] = 3; // hw_version
    b[23] = (uint8_t)(version_get_target(version_get()) + 1); // another target
    b[24] = 1;
    b[25] = 2;
    EXPECT_ON_DEVICE([] {
        EXPECT_STREQ(quor_hal_version_get_model_code(), "VANTREL1");
        // The code joins bytes 22 to 25. If the firmware's target were 7, byte 23 would hold 8 and
        // the string would be "3.F8.B1.C2".
        std::string want = "3.F" + std::to_string(version_get_target(version_get()) + 1) + ".B1.C2";
        EXPECT_STREQ(quor_hal_version_get_hw_version_code(), want.c_str());
        EXPECT_FALSE(quor_hal_version_check_target_match());
    }, {}, opt);
}

TEST(Rtc, FirstBootStartsAt2026AndSetTimeReadsBack) {
    EXPECT_ON_DEVICE([] {
        DateTimeMs now;
        quor_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.dt.year, 2026);
        EXPECT_EQ(now.dt.month, 1);
        EXPECT_EQ(now.dt.dayofmonth, 1);
        EXPECT_EQ(now.dt.dayofweek, 4) << "a Thursday";
        DateTimeMs set = {};
        // The fields are year, month, day, weekday, hour, minute and second. Weekdays count from
        // Monday as 1, so this is Tuesday, 22 December.
        set.dt = {2026, 12, 22, 2, 12, 34, 56};
        set.millis = 500;
        quor_hal_rtc_set_datetime(&set);
        DateTimeMs got;
        quor_hal_rtc_get_datetime(&got);
        EXPECT_EQ(got.dt.hour, 12);
        EXPECT_EQ(got.dt.minute, 34);
        EXPECT_EQ(got.dt.second, 56);
        // The sub-second part counts in steps of 1/256 s, about 3.9 ms, so the margin of 8 ms
        // allows roughly two steps.
        EXPECT_NEAR(got.millis, 500, 8) << "within a few 1/256 s";
        // Seconds since 1970 with no time zone applied: 1767225600 for 1 January 2026, plus 355
        // days (30672000), plus 12:34:56 (45296).
        EXPECT_EQ(quor_hal_rtc_get_timestamp(), 1797942896u);
    });
}

TEST(Rtc, ClockAndMarkerSurviveAResetThroughTheBoardState) {
    // First run sets the clock; the second starts from the saved state.
    std::string path = test_data::scratch_dir() + "/rtc_state.json";
    EXPECT_ON_DEVICE([] {
        DateTimeMs set = {};
        set.dt = {2030, 6, 15, 6, 8, 0, 0};
        quor_hal_rtc_set_datetime(&set);
    }, [path](const Outcome&) { ASSERT_EQ(sim::Board::get().snapshot().save(path), ""); });
    device_test::Options opt;
    ASSERT_EQ(opt.state.load(path), "");
    EXPECT_ON_DEVICE([] {
        DateTimeMs now;
        quor_hal_rtc_get_datetime(&now);
        // A clock that had been initialised again would read 2026. The comparison stops at the
        // hour, so a little time passing between the two runs does no harm.
        EXPECT_EQ(now.dt.year, 2030);
        EXPECT_EQ(now.dt.month, 6);
        EXPECT_EQ(now.dt.hour, 8);
    }, {}, opt);
}
