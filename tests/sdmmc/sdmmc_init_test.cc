// Card initialisation on the simulated device: which protocol wins for each
// kind of card, what the card information says, the bus mode and clock the
// card ends in, and how initialisation fails.
#include "sdmmc_support.h"

#include <quor/core/core_defines.h>

#include <gmock/gmock.h>

#include <cstring>

using namespace sdmmc_test;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Setup = std::function<void(sim::SdCardModel&)>;

// One row of the table: a card, the faults laid on it before the run, and what the driver and the
// card model must say afterwards. An empty setup means no faults, because with_card calls it only
// when it holds a function. The block count is checked twice, against what the driver reports and
// against the model's own capacity.
struct KindCase {
    const char* name;
    sim::SdCardConfig config;
    Setup setup;
    QuorHalSdType type;
    QuorHalSdVersion version;
    // What the driver reports, not how fast the bus runs: SdHighCapacityWithoutHighSpeed reports
    // QuorHalSdSpeedHigh while its clock stays at 20 MHz, and EmmcHighCapacity reports
    // QuorHalSdSpeedNormal at 40 MHz with DDR.
    QuorHalSdSpeed speed;
    uint32_t blocks;
    uint32_t clock_hz; // the card clock after initialisation
    bool ddr;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// messages; without it a failing case would show as a dump of the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// The configuration comes in by value, so the change is made to a copy and handed back. That lets
// a table row state a card as a stock configuration plus the one property that differs.
sim::SdCardConfig with(sim::SdCardConfig c, const std::function<void(sim::SdCardConfig&)>& change) {
    change(c);
    return c;
}

std::vector<KindCase> kind_cases() {
    using C = sim::SdCardConfig;
    // Block counts are in units of 512 bytes. For the high-capacity card C_SIZE gives (15159 + 1)
    // * 1024 = 15523840 blocks, and 4194304 blocks make the 2 GiB of the standard-capacity card.
    // The two eMMC sizes lie on either side of the 2 GiB limit for byte addresses: 1 << 20 blocks
    // are 512 MiB, 16777216 blocks are 8 GiB.
    return {
        // SD cards: the MMC path fails at CMD1, the SD path takes over. The
        // clock stays within 25 MHz until a high-speed switch, then 50 MHz.
        {"SdV1", C::sd_v1(65536), {}, QuorHalSdTypeSC, QuorHalSdVersion1, QuorHalSdSpeedNormal, 65536, 20000000,
         false},
        // 2 GB standard capacity: READ_BL_LEN 10 doubles the CSD's count.
        {"SdV2StandardCapacity", C::sd_v2_sc(4194304), {}, QuorHalSdTypeSC, QuorHalSdVersion2, QuorHalSdSpeedNormal,
         4194304, 20000000, false},
        // A lost CMD8 answer makes a version 2 card look like version 1.
        {"SdV2Cmd8Lost", C::sd_v2_sc(65536),
         [](sim::SdCardModel& m) { m.fail_command(8, sim::SdCommandFault::NoResponse); }, QuorHalSdTypeSC,
         QuorHalSdVersion1, QuorHalSdSpeedNormal, 65536, 20000000, false},
        // C_SIZE 15159.
        {"SdV2HighCapacity", C::sd_v2_hc(15523840), {}, QuorHalSdTypeHCXC, QuorHalSdVersion2, QuorHalSdSpeedHigh,
         15523840, 40000000, false},
        {"SdHighCapacityWithoutHighSpeed", with(C::sd_v2_hc(1 << 20), [](C& c) { c.high_speed = false; }), {},
         QuorHalSdTypeHCXC, QuorHalSdVersion2, QuorHalSdSpeedHigh, 1 << 20, 20000000, false},
        {"SdUltraHighSpeedGrade", with(C::sd_v2_hc(1 << 20), [](C& c) { c.uhs_speed_grade = 1; }), {},
         QuorHalSdTypeHCXC, QuorHalSdVersion2, QuorHalSdSpeedUltraHigh, 1 << 20, 40000000, false},
        // eMMC: high speed at K / (2 * (K / 104 MHz + 1)), then DDR.
        {"EmmcHighCapacity", C::emmc(16777216), {}, QuorHalSdTypeMMCHighCapacity, QuorHalSdVersion1,
         QuorHalSdSpeedNormal, 16777216, 40000000, true},
        {"EmmcLowCapacity", C::emmc(1 << 20), {}, QuorHalSdTypeMMCLowCapacity, QuorHalSdVersion1,
         QuorHalSdSpeedNormal, 1 << 20, 40000000, true},
        {"EmmcHighSpeedWithoutDdr", with(C::emmc(16777216), [](C& c) { c.device_type = 0x03; }), {},
         QuorHalSdTypeMMCHighCapacity, QuorHalSdVersion1, QuorHalSdSpeedNormal, 16777216, 40000000, false},
        // Neither high speed nor DDR: the identification clock stays.
        {"EmmcLegacyTimingOnly", with(C::emmc(16777216), [](C& c) { c.device_type = 0x01; }), {},
         QuorHalSdTypeMMCHighCapacity, QuorHalSdVersion1, QuorHalSdSpeedNormal, 16777216, 400000, false},
    };
}

// Carries no state of its own; each row of kind_cases() becomes a separate test with its own image
// and its own device run.
class SdmmcInitKind : public ::testing::TestWithParam<KindCase> {};

// Initialises the card on the device, then compares three views of the result: the card
// information from the driver, the state of the card model, and the first commands in the model's
// log. The host part afterwards reads the device's log to confirm which protocol was given up.
TEST_P(SdmmcInitKind, ReachesTransferStateWithTheCardsIdentity) {
    // A copy, which the device and host lambdas capture by value in turn, so that neither depends
    // on the lifetime of this test body's locals.
    const KindCase k = GetParam();
    std::string img = fresh_image(k.name);
    bool sd = k.config.kind != sim::SdCardKind::Emmc;
    EXPECT_ON_DEVICE(
        [k, sd] {
            // A failed ASSERT returns from this lambda, so the checks below never look at card
            // information that was not filled in.
            ASSERT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorNone);
            EXPECT_TRUE(quor_hal_sd_alive());
            QuorHalSdInfo info;
            ASSERT_EQ(quor_hal_sdmmc_get_card_info(&info), QuorHalSdErrorNone);
            EXPECT_EQ(info.type, k.type);
            EXPECT_EQ(info.version, k.version);
            EXPECT_EQ(info.speed, k.speed);
            EXPECT_EQ(info.logical_block_count, k.blocks);
            EXPECT_EQ(info.logical_block_size, 512u);
            EXPECT_EQ(card().capacity_blocks(), k.blocks) << "the card announces what it holds";

            const sim::SdCardConfig& c = k.config;
            EXPECT_EQ(info.manufacturer_id, c.manufacturer_id);
            EXPECT_EQ(info.oem_id[0], c.oem_id[0]);
            EXPECT_EQ(info.oem_id[1], c.oem_id[1]);
            // The two characters of the OEM id need a terminator behind them for callers that
            // treat the field as a string.
            EXPECT_EQ(info.oem_id[2], '\0');
            EXPECT_EQ(std::string(info.product_name), std::string(c.product_name, 5)) << "five characters";
            // The revision is one byte with the major number in the high nibble and the minor in
            // the low one: 0x12 would be reported as 1 and 2.
            EXPECT_EQ(info.product_revision_major, c.revision >> 4);
            EXPECT_EQ(info.product_revision_minor, c.revision & 0xF);
            EXPECT_EQ(info.product_serial_number, c.serial);
            EXPECT_EQ(info.manufacturing_month, c.month);
            EXPECT_EQ(info.manufacturing_year, c.year);

            sim::SdCardModel& m = card();
            EXPECT_EQ(m.state(), sim::SdCardState::Transfer);
            EXPECT_EQ(m.bus_width(), 4);
            EXPECT_EQ(m.clock_hz(), k.clock_hz);
            EXPECT_EQ(m.ddr(), k.ddr);
            EXPECT_EQ(m.clock_violations(), 0u);
            // The MMC protocol is tried first; an SD card does not answer CMD1.
            std::vector<sim::SdCommandRecord> log = m.command_log();
            // Guards the indexing below: entries 0 to 3 are read directly, and a shorter log would
            // otherwise be read past its end.
            ASSERT_GE(log.size(), 4u);
            EXPECT_EQ(log[0].index, 0);
            EXPECT_EQ(log[1].index, 1);
            EXPECT_EQ(log[1].argument, 0xC0FF8000u);
            // An eMMC answers here and stays on the MMC path; for an SD card the missing answer is
            // what sends the driver on to the second CMD0 and to CMD8.
            EXPECT_EQ(log[1].answered, !sd);
            if(sd) {
                EXPECT_EQ(m.count_commands(1), 1u) << "one unanswered CMD1 ends the MMC path";
                EXPECT_EQ(log[2].index, 0);
                EXPECT_EQ(log[3].index, 8);
                EXPECT_EQ(log[3].argument, 0x1AAu);
                // Compared with the expected version, not the card's real one: in SdV2Cmd8Lost a
                // version 2 card stays silent here and is expected to be taken for version 1.
                EXPECT_EQ(log[3].answered, k.version == QuorHalSdVersion2);
                // One CMD0 opens the MMC attempt and one opens the SD attempt, which makes two.
                // The third appears only when CMD8 went unanswered, so SdV2Cmd8Lost counts three
                // like a real version 1 card.
                size_t resets = k.version == QuorHalSdVersion1 ? 3 : 2;
                EXPECT_EQ(m.count_commands(0), resets) << "version 1 cards get a CMD0 after CMD8";
            }
        },
        [sd](const Outcome& o) {
            std::string log = plain(o.log);
            // For an SD card the failed MMC attempt is part of the normal path, so its message is
            // required. An eMMC succeeds at the first attempt and must not leave a single error
            // line from the driver.
            if(sd)
                EXPECT_THAT(log, HasSubstr("[I][QuorHalSDMMC] MMC init failed, trying SD card"));
            else
                EXPECT_THAT(log, Not(HasSubstr("[E][QuorHalSDMMC]")));
            EXPECT_THAT(log, Not(HasSubstr("SD card init failed")));
        },
        with_card(k.config, img, k.setup));
}

// The case name becomes the last part of the test name, where GoogleTest accepts only letters,
// digits and underscores and wants no duplicates. It also names the image file, so a repeated name
// would share an image.
INSTANTIATE_TEST_SUITE_P(Kinds, SdmmcInitKind, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// ---- failures ---------------------------------------------------------------------

struct FailureCase {
    const char* name;
    sim::SdCardConfig config;
    Setup setup;
    // When false the run gets default options, no card is inserted, and config and setup go
    // unused.
    bool insert;
    // The final result of initialisation. When the driver tries both protocols this can differ
    // from the code in the logged line.
    QuorHalSdError result;
    const char* log; // a line the failure leaves
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failure_cases() {
    using C = sim::SdCardConfig;
    using sim::SdCommandFault;
    // EmmcStuckInPowerUp shows why result and log are separate fields: the MMC attempt logs code
    // 0x17, yet the call returns QuorHalSdErrorOther, the same as for an empty slot. Its power-up
    // time of 60000000 us is a full minute, so the attempts run out first. In device_type, 0x04 is
    // the DDR bit without the high-speed bit 0x02 that the 0x03 row of kind_cases() has.
    return {
        {"NoCard", C::sd_v2_hc(1 << 20), {}, false, QuorHalSdErrorOther, "SD card init failed"},
        // An eMMC that never answers CMD1 falls to the SD path, which it
        // does not speak either.
        {"EmmcIgnoringCmd1", C::emmc(1 << 22),
         [](sim::SdCardModel& m) { m.fail_command(1, SdCommandFault::NoResponse); }, true, QuorHalSdErrorOther,
         "MMC init failed, trying SD card"},
        // An eMMC that never finishes power-up: 65535 CMD1s, then the SD path.
        {"EmmcStuckInPowerUp", with(C::emmc(1 << 22), [](C& c) { c.power_up_us = 60000000; }), {}, true,
         QuorHalSdErrorOther, "sdmmc_mmc_power_on failed with error 0x00000017"},
        {"LockedCard", with(C::sd_v2_hc(1 << 20), [](C& c) { c.locked = true; }), {}, true,
         QuorHalSdErrorLockUnlockFailed, "sd_mmc_get_card_status failed"},
        {"CardWithoutWideBus", with(C::sd_v2_hc(1 << 20), [](C& c) { c.wide_bus = false; }), {}, true,
         QuorHalSdErrorRequestNotApplicable, "sdmmc_wide_bus_enable failed with error 0x00000019"},
        {"CsdWithBadCrc", C::sd_v2_hc(1 << 20),
         [](sim::SdCardModel& m) { m.fail_command(9, SdCommandFault::CrcError, 1); }, true, QuorHalSdErrorOther,
         "sdmmc_init_card failed with error 0x00000020"},
        {"SdStatusLost", C::sd_v2_hc(1 << 20),
         [](sim::SdCardModel& m) { m.fail_command(13, SdCommandFault::NoResponse, 1, true); }, true,
         QuorHalSdErrorOther, "SDMMC_CmdStatusRegister failed with error 0x00000004"},
        // A device that announces DDR but refuses the high-speed timing.
        {"EmmcRefusingHighSpeed", with(C::emmc(1 << 22), [](C& c) { c.device_type = 0x04; }), {}, true,
         QuorHalSdErrorOther, "sdmmc_mmc_config_speed_bus_mode failed"},
    };
}

class SdmmcInitFailure : public ::testing::TestWithParam<FailureCase> {};

// However initialisation fails, the driver must end in one state: the card is not alive and its
// information is refused. The result code and one log line then tell the causes apart.
TEST_P(SdmmcInitFailure, LeavesNoCardAlive) {
    const FailureCase f = GetParam();
    std::string img = fresh_image(f.name);
    device_test::Options opt;
    // Skipped for NoCard, where the default options leave the slot empty.
    if(f.insert) opt = with_card(f.config, img, f.setup);
    EXPECT_ON_DEVICE(
        [f] {
            EXPECT_EQ(quor_hal_sdmmc_init_card(), f.result);
            EXPECT_FALSE(quor_hal_sd_alive());
            QuorHalSdInfo info;
            // The driver must refuse here instead of handing out fields that a half-finished
            // initialisation may have read from the card.
            EXPECT_EQ(quor_hal_sdmmc_get_card_info(&info), QuorHalSdErrorCardAbsent);
        },
        [f](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr(f.log));
            // The SD attempt comes last, so this line also ends the eMMC cases, after their own
            // MMC message.
            EXPECT_THAT(log, HasSubstr("[E][QuorHalSDMMC] SD card init failed"));
        },
        opt);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdmmcInitFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// A high-capacity card finishes power-up only for a host that sent CMD8.
TEST(SdmmcInit, HighCapacityCardWithoutCmd8TriesAcmd41ToTheLimit) {
    std::string img = fresh_image("acmd41_limit");
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorInvalidVoltRange);
            // The flag selects application commands, so this counts ACMD41. The exact number pins
            // the retry limit: a loop that stops one try early or late fails here, and one without
            // a limit would never return.
            EXPECT_EQ(card().count_commands(41, true), 65535u);
            EXPECT_FALSE(quor_hal_sd_alive());
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("sdmmc_power_on failed with error 0x00000017"));
        },
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img,
                  [](sim::SdCardModel& m) { m.fail_command(8, sim::SdCommandFault::NoResponse); }));
}

// ---- eMMC power class ---------------------------------------------------------

struct PowerClassCase {
    const char* name;
    // EXT_CSD power class bytes for the three modes. Each holds two classes, and the low nibble
    // applies because the driver runs a 4-bit bus: 0x43 means class 3.
    uint8_t pwr_cl_26, pwr_cl_52, pwr_cl_ddr_52;
    std::vector<uint32_t> switches; // CMD6 arguments that set POWER_CLASS, in order
    // The value left in EXT_CSD byte 187, equal to the last switch, or 0 when there was none.
    uint8_t final_class;
};
void PrintTo(const PowerClassCase& c, std::ostream* os) { *os << c.name; }

class SdmmcPowerClass : public ::testing::TestWithParam<PowerClassCase> {};

// Before each bus or timing switch the power class for the new mode (low
// nibble: 4-bit bus) is written when it differs from the current one, and
// the EXT_CSD is read again.
TEST_P(SdmmcPowerClass, FollowsTheModeBeingEntered) {
    const PowerClassCase p = GetParam();
    std::string img = fresh_image(p.name);
    sim::SdCardConfig c = sim::SdCardConfig::emmc(1 << 22);
    c.pwr_cl_26_195 = p.pwr_cl_26;
    c.pwr_cl_52_195 = p.pwr_cl_52;
    c.pwr_cl_ddr_52_195 = p.pwr_cl_ddr_52;
    EXPECT_ON_DEVICE(
        [p] {
            ASSERT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorNone);
            std::vector<uint32_t> switches;
            for(const auto& r : card().command_log())
                if(r.index == 6 && (r.argument & 0xFFFF0000u) == 0x03BB0000u) switches.push_back(r.argument);
            EXPECT_EQ(switches, p.switches);
            EXPECT_EQ(card().ext_csd(187), p.final_class);
            // On an eMMC CMD8 reads the EXT_CSD, unlike on an SD card. The first read is the 1;
            // EveryModeItsOwn adds three for a total of 4, SameClassTwice adds two for a total of
            // 3.
            EXPECT_EQ(card().count_commands(8), 1 + p.switches.size()) << "one EXT_CSD read per class change";
        },
        {}, with_card(c, img));
}

// The low nibbles decide: 0x21, 0x43, 0x65 give classes 1, 3, 5 and three switches, while 0x72,
// 0x82, 0x93 give 2, 2, 3 and only two. AllZero matches the class the card starts with, so nothing
// is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdmmcPowerClass,
    ::testing::Values(PowerClassCase{"AllZero", 0, 0, 0, {}, 0},
                      PowerClassCase{"EveryModeItsOwn", 0x21, 0x43, 0x65, {0x03BB0100, 0x03BB0300, 0x03BB0500}, 5},
                      // High nibbles are for an 8-bit bus; equal classes need no switch.
                      PowerClassCase{"SameClassTwice", 0x72, 0x82, 0x93, {0x03BB0200, 0x03BB0300}, 3}),
    [](const ::testing::TestParamInfo<PowerClassCase>& i) { return std::string(i.param.name); });

// ---- DMA events ---------------------------------------------------------------------

TEST(SdmmcEvents, PolledWaitReturnsAndClearsOrTimesOut) {
    // No card is needed: the test sets and clears the event bits itself, standing in for the DMA
    // interrupt.
    EXPECT_ON_DEVICE([] {
        uint64_t t0 = host_kernel::now_cycles();
        EXPECT_EQ(quor_hal_sdmmc_event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, 7), QuorFlagErrorTimeout);
        uint64_t waited_us = (host_kernel::now_cycles() - t0) / host_kernel::kCyclesPerUs;
        EXPECT_GE(waited_us, 7000u);
        EXPECT_LT(waited_us, 7500u) << "about the time-out, not a multiple of it";
        quor_hal_sdmmc_event_set(SdMmcDmaEventError);
        // The error bit is pending but not in the mask, so this wait must time out and leave the
        // bit set. The next wait depends on that: it finds the same bit and returns it alone,
        // without the completion bit it also asked for.
        EXPECT_EQ(quor_hal_sdmmc_event_wait(SdMmcDmaEventComplete, 1), QuorFlagErrorTimeout) << "not asked for";
        EXPECT_EQ(quor_hal_sdmmc_event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, 1), SdMmcDmaEventError);
        EXPECT_EQ(quor_hal_sdmmc_event_wait(SdMmcDmaEventError, 1), QuorFlagErrorTimeout) << "cleared by the wait";
        quor_hal_sdmmc_event_set(SdMmcDmaEventComplete);
        quor_hal_sdmmc_event_clear(SdMmcDmaEventComplete);
        EXPECT_EQ(quor_hal_sdmmc_event_wait(SdMmcDmaEventComplete, 1), QuorFlagErrorTimeout);
    });
}

} // namespace
