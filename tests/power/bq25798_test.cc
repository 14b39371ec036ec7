// The charger driver against the BQ25798 model: identification, the
// configuration and the limits in register units, status, flags, ADC, and
// the power path bits.
#include <bq25798/bq25798.h>
#include <device_test.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Checks the charger driver from two sides: by what its calls return or log, and by what they
// leave in the registers of the simulated chip. Test bodies run on the simulated device through
// EXPECT_ON_DEVICE. Inside them, driver calls and raw register writes go through on_bus, which
// holds the bus around them, while model() looks at the chip directly and needs no bus. Board
// faults are chosen beforehand through with(), so the device already starts with the wrong or
// absent charger. The last group reverses the usual expectation: its calls must end the run
// instead of returning.
QuorHalI2cBusHandle* h() { return &quor_hal_i2c_handle_1; }

// Looked up on each call rather than kept, so it refers to the board that is current at that
// moment.
sim::Bq25798Model& model() { return sim::Board::get().charger; }

// Runs `body` holding the charger's bus.
void on_bus(const std::function<void()>& body) {
    // A failed ASSERT_ inside `body` returns from the body alone, so the release below still runs
    // and the code after on_bus goes on. A fatal check in the driver does not come back here, and
    // the bus then stays held.
    quor_hal_i2c_acquire(h());
    body();
    quor_hal_i2c_release(h());
}

// Builds the options for a run with the given battery charge in percent and board faults.
device_test::Options with(std::vector<std::string> faults, double charge = 50) {
    device_test::Options o;
    o.state.battery_charge = charge;
    // `faults` is captured by value because the hook runs after this function has returned. An
    // empty string from apply_board_fault means the fault was accepted; a misspelt one fails the
    // test instead of quietly leaving a healthy board.
    o.prepare = [faults](sim::Board& b) {
        for(const std::string& f : faults) ASSERT_EQ(sim::apply_board_fault(b, f), "") << f;
    };
    return o;
}

} // namespace

struct InitCase {
    const char* name;
    std::vector<std::string> faults;
    // What bq25798_init must return.
    bool alive;
    // The rest of the log line after its "[I][bq25798] " prefix.
    const char* log;
};

class Bq25798Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Bq25798Init, AnswersWhetherABq25798IsThere) {
    const InitCase& c = GetParam();
    bool alive = c.alive;
    std::string log = c.log;
    // The return value is checked on the device and the log line after the run. The "\r\n" at the
    // end of the pattern anchors it, so "rev: 1" cannot match a longer number such as "rev: 10".
    EXPECT_ON_DEVICE([alive] { on_bus([alive] { EXPECT_EQ(bq25798_init(h()), alive); }); },
                     [log](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[I][bq25798] " + log + "\r\n")); },
                     with(c.faults));
}

// The second case separates the two ways to fail: the transfer succeeds (ret: 1) and the part
// number alone makes init return false. With no answer the logged numbers must be 0, not
// leftovers. The case name becomes part of the test name, so it has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Bq25798Init,
                         ::testing::Values(InitCase{"bq25798", {}, true, "ret: 1 pn: 3 rev: 1"},
                                           // It answers, but it is another part of the family.
                                           InitCase{"other_part_number", {"charger-part=2"}, false, "ret: 1 pn: 2 rev: 1"},
                                           InitCase{"no_answer", {"charger-absent"}, false, "ret: 0 pn: 0 rev: 0"}),
                         [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST(Bq25798, LimitsAreWrittenInRegisterUnits) {
    EXPECT_ON_DEVICE([] {
        on_bus([] {
            // Currents go in as mA and voltages as mV, and the registers count in tens of them:
            // 500 mA becomes 50, 4200 mV becomes 420, 1500 mA becomes 150.
            EXPECT_TRUE(bq25798_set_input_current_limit(h(), 500));
            EXPECT_TRUE(bq25798_set_charge_voltage_limit(h(), 4200));
            EXPECT_TRUE(bq25798_set_charge_current_limit(h(), 1500));
        });
        EXPECT_EQ(model().reg16(0x06), 50);
        EXPECT_EQ(model().reg16(0x01), 420);
        EXPECT_EQ(model().reg16(0x03), 150);
        on_bus([] {
            // 3300 mA and 5000 mA are the highest values accepted; one more is a fatal check in
            // Bq25798Range below. Writing a second set also shows that a new limit replaces the
            // old one: the voltage goes down from 420 to 300.
            EXPECT_TRUE(bq25798_set_input_current_limit(h(), 3300));
            EXPECT_TRUE(bq25798_set_charge_current_limit(h(), 5000));
            EXPECT_TRUE(bq25798_set_charge_voltage_limit(h(), 3000));
        });
        EXPECT_EQ(model().reg16(0x06), 330);
        EXPECT_EQ(model().reg16(0x03), 500);
        EXPECT_EQ(model().reg16(0x01), 300);
    });
}

TEST(Bq25798, ConfigurationSequence) {
    EXPECT_ON_DEVICE([] {
        on_bus([] {
            // What the sequence must change, from values it must not keep.
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x11, 0x5A, 50);
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x14, 0x02, 50);
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x12, 0x01, 50);
            EXPECT_TRUE(bq25798_reset(h()));
            // Read before set_cfg runs, so the one reset counted here is the one asked for by
            // bq25798_reset.
            EXPECT_EQ(model().register_resets(), 1u);
            // Dirtied again after the reset, so that the values expected below have to come from
            // set_cfg. Register 0x11 is not written again: its 0x00 is the joint result of reset
            // and configuration.
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x14, 0x02, 50);
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x12, 0x01, 50);
            EXPECT_TRUE(bq25798_set_cfg(h()));
        });
        // The mask limits the comparison to the low four bits; the upper half of the register is
        // not checked here.
        EXPECT_EQ(model().reg(0x10) & 0x0F, 0x00) << "watchdog off, its reset bit clears itself";
        EXPECT_EQ(model().reg(0x28), 0xFE);
        EXPECT_EQ(model().reg(0x29), 0xFF);
        EXPECT_EQ(model().reg(0x2A), 0xFF);
        EXPECT_EQ(model().reg(0x2B), 0xFF);
        EXPECT_EQ(model().reg(0x2E), 0x80);
        EXPECT_EQ(model().reg(0x11), 0x00);
        // 0x01 was written before, so 0x11 is that bit kept plus 0x10 added: the driver has to
        // read, change and write back, not overwrite.
        EXPECT_EQ(model().reg(0x12), 0x11) << "PFM_FWD_DIS set, the rest kept";
        // From 0x02 to 0xA0: the old bit is gone, and 0x80 and 0x20 are new.
        EXPECT_EQ(model().reg(0x14), 0xA0) << "EN_EXTILIM cleared, EN_IBAT and SFET_PRESENT set";
        EXPECT_EQ(model().reg(0x17), 0x72);
        EXPECT_EQ(model().reg(0x18), 0x34);
        // 500 mA in steps of 10 mA. The ADC test below relies on the same limit when it expects at
        // most 500 mA from USB.
        EXPECT_EQ(model().reg16(0x06), 50);
    });
}

TEST(Bq25798, PowerSwitchKeepsTheOtherBitsAndAlwaysSetsNoDelay) {
    EXPECT_ON_DEVICE([] {
        on_bus([] {
            // The low four bits start clear and the upper four set, so 0xF1 afterwards proves two
            // things at once: bit 0 was added by the call, and the upper bits survived. The idle
            // mode itself contributes no further bit.
            quor_hal_i2c_write_reg_8(h(), BQ25798_ADDRESS, 0x11, 0xF0, 50);
            bq25798_power_switch(h(), Bq25798PowerIdle);
        });
        EXPECT_EQ(model().reg(0x11), 0xF1);
        EXPECT_EQ(model().power_switch_done(), 0);
    });
}

TEST(Bq25798, StatusAdcAndFlagsThatClearWhenRead) {
    EXPECT_ON_DEVICE(
        [] {
            on_bus([] {
                // Configured first, because the input current checked further down is bounded by
                // the limit this sets.
                ASSERT_TRUE(bq25798_set_cfg(h()));
                Bq25798ChargerStatus s;
                ASSERT_TRUE(bq25798_get_charger_status(h(), &s));
                EXPECT_EQ(s.vbus_present, 1);
                EXPECT_EQ(s.power_good, 1);
                EXPECT_EQ(s.vbat_present_stat, 1);
                EXPECT_EQ(s.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
                EXPECT_EQ(s.chg_stat, Bq25798ChargerStatusChargeStatFast);
                Bq25798ChargerFault f;
                ASSERT_TRUE(bq25798_get_charger_fault(h(), &f));
                EXPECT_EQ(f.vbus_ovp, 0);
                Bq25798AdcValues v;
                ASSERT_TRUE(bq25798_get_adc_values(h(), &v));
                EXPECT_EQ(v.usb_v, 5000);
                // The sign of the battery current gives its direction: positive flows into the
                // battery, negative out of it, as after the unplugging below.
                EXPECT_GT(v.bat_i, 0) << "charging";
                EXPECT_GT(v.usb_i, 0);
                EXPECT_LE(v.usb_i, 500) << "the input limit of the configuration";
                EXPECT_GT(v.bat_v, 3700);
                EXPECT_LT(v.bat_v, 4000);
                EXPECT_GT(v.sys_v, v.bat_v);
                // 573 counts of 0.0976563 % are about 55.96 %. The tolerance of 0.01 is much
                // smaller than one count, so a reading that is off by a single count fails.
                EXPECT_NEAR(v.temp_bat_pct, 573 * 0.0976563f, 0.01);
                EXPECT_GT(v.temp_charger, 25);
                EXPECT_LT(v.temp_charger, 40);
                // This read is made for its side effect: it clears the flags raised so far, so
                // those seen after the unplugging belong to it. Their value is not checked.
                uint32_t flags = 0xFFFFFFFF;
                ASSERT_TRUE(bq25798_get_charger_irq_flags(h(), &flags));
            });
            // Unplugged: VBUS present changes, its flag is set and it is
            // the one that pulls the line.
            uint32_t pulses = model().interrupt_pulses();
            sim::Board::get().usb.unplug();
            // Exactly one more pulse, although two flags are found set below. The count is
            // compared straight after unplug(), with no wait in between.
            EXPECT_EQ(model().interrupt_pulses(), pulses + 1);
            on_bus([] {
                uint32_t flags = 0;
                ASSERT_TRUE(bq25798_get_charger_irq_flags(h(), &flags));
                EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent) << std::hex << flags;
                EXPECT_TRUE(flags & Bq25798ChargerFlagChargeStatus);
                // `flags` still holds the bits of the first read, so 0 here also shows that the
                // driver writes its output when nothing is pending.
                ASSERT_TRUE(bq25798_get_charger_irq_flags(h(), &flags));
                EXPECT_EQ(flags, 0u) << "read once, cleared";
                Bq25798ChargerStatus s;
                ASSERT_TRUE(bq25798_get_charger_status(h(), &s));
                EXPECT_EQ(s.vbus_present, 0);
                EXPECT_EQ(s.chg_stat, Bq25798ChargerStatusChargeStatNot);
                Bq25798AdcValues v;
                ASSERT_TRUE(bq25798_get_adc_values(h(), &v));
                EXPECT_LT(v.bat_i, 0) << "the battery carries the board";
                EXPECT_EQ(v.usb_v, 0);
            });
        },
        {}, with({}));
}

TEST(Bq25798, ChargeEnableIsReadBack) {
    EXPECT_ON_DEVICE([] {
        on_bus([] {
            // Charging is on from reset, so the test has to switch it off first; enabling first
            // would pass even if nothing were written.
            EXPECT_TRUE(bq25798_is_charge_enabled(h())) << "enabled from reset";
            EXPECT_TRUE(bq25798_charge_enable(h(), false));
            EXPECT_FALSE(bq25798_is_charge_enabled(h()));
            EXPECT_EQ(model().reg(0x0F), 0x82) << "only EN_CHG changed";
            Bq25798ChargerStatus s;
            ASSERT_TRUE(bq25798_get_charger_status(h(), &s));
            // The chip's own charge state follows the bit, not just the register's contents.
            EXPECT_EQ(s.chg_stat, Bq25798ChargerStatusChargeStatNot);
            EXPECT_TRUE(bq25798_charge_enable(h(), true));
            EXPECT_TRUE(bq25798_is_charge_enabled(h()));
        });
    });
}

TEST(Bq25798, AnAbsentChargerFailsEveryCall) {
    EXPECT_ON_DEVICE(
        [] {
            on_bus([] {
                Bq25798ChargerStatus s;
                Bq25798ChargerFault f;
                Bq25798AdcValues v;
                uint32_t flags;
                // The outputs are left uninitialised because only the return values are looked at.
                EXPECT_FALSE(bq25798_get_charger_status(h(), &s));
                EXPECT_FALSE(bq25798_get_charger_fault(h(), &f));
                EXPECT_FALSE(bq25798_get_adc_values(h(), &v));
                EXPECT_FALSE(bq25798_get_charger_irq_flags(h(), &flags));
                EXPECT_FALSE(bq25798_set_cfg(h()));
                // 1000 mA is within the range of both current limits, so the false comes from the
                // silent bus and not from the range check, which would halt.
                EXPECT_FALSE(bq25798_set_charge_current_limit(h(), 1000));
                EXPECT_FALSE(bq25798_set_input_current_limit(h(), 1000));
                // False can therefore mean "disabled" as well as "no answer"; this call cannot
                // tell them apart.
                EXPECT_FALSE(bq25798_is_charge_enabled(h()));
            });
        },
        {}, with({"charger-absent"}));
}

struct RangeCase {
    const char* name;
    // Runs on the device with the bus held, and must not return.
    std::function<void()> call;
};

class Bq25798Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Bq25798Range, OutOfRangeIsAFatalCheck) {
    auto call = GetParam().call;
    // Declares the crash halt as the expected ending; the run's stop reason is checked against it
    // afterwards.
    device_test::Options o = device_test::expecting(device_test::Ending::CrashHalt);
    o.debugger = true;
    EXPECT_ON_DEVICE(
        [call] {
            on_bus(call);
            // Reached only if the driver accepted the bad argument.
            ADD_FAILURE() << "returned";
        },
        [](const Outcome& out) { EXPECT_EQ(out.result.reason, host_kernel::StopReason::Halt); }, o);
}

// The three limits are tried one unit above the highest value that LimitsAreWrittenInRegisterUnits
// gets accepted: 3301, 5001 and 4201. In the null case on_bus still takes the bus through h(), so
// the null pointer goes to the driver call alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bq25798Range,
    ::testing::Values(RangeCase{"input_current", [] { bq25798_set_input_current_limit(h(), 3301); }},
                      RangeCase{"charge_current", [] { bq25798_set_charge_current_limit(h(), 5001); }},
                      RangeCase{"charge_voltage", [] { bq25798_set_charge_voltage_limit(h(), 4201); }},
                      RangeCase{"power_switch_mode", [] { bq25798_power_switch(h(), (Bq25798PowerSwitch)4); }},
                      RangeCase{"null_handle", [] { bq25798_reset(nullptr); }}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });
