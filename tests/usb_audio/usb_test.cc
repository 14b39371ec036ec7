// USB bring-up against the USB core model: the PHY, the supply and its
// boosters, the core's reset and the parked, detached core; every time-out
// ends the bring-up with its reason and leaves what came after undone.
#include <device_test.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

using device_test::Outcome;
using device_test::plain;
using sim::UsbCoreModel;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

UsbCoreModel& core() { return sim::Board::get().usb_core; }

// The fault goes into the model from the prepare hook, captured by value because the hook runs
// after this function has returned.
device_test::Options with_fault(UsbCoreModel::Fault fault) {
    device_test::Options o;
    o.prepare = [fault](sim::Board& b) {
        b.usb_core.set_fault(fault);
        // Setting bit 0 beforehand gives the later check for a cleared bit something to prove: it
        // cannot pass merely because nobody touched the register.
        b.usb_core.write(0x008, 0x1); // the core's global interrupt unmasked, as a previous image may leave it
    };
    return o;
}

} // namespace

TEST(UsbBringUp, PowersThePhyResetsTheCoreAndLeavesItDetached) {
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_TRUE(core().phy_clock_is_hse());
            EXPECT_EQ(core().phy_read(), 0x0Fu) << "enabled, 16 MHz reference, power-down control kept";
            EXPECT_TRUE(core().usb_supply_valid());
            EXPECT_EQ(core().core_resets(), 1u);
            EXPECT_EQ(core().reg(0x008) & 1u, 0u) << "global interrupt masked";
            // Read once so that both checks below judge the same value: bits 21 and 25 must be
            // clear, bits 23 and 24 both set.
            uint32_t gccfg = core().reg(0x038);
            EXPECT_EQ(gccfg & ((1u << 21) | (1u << 25)), 0u) << "no VBUS sensing";
            EXPECT_EQ(gccfg & ((1u << 23) | (1u << 24)), (1u << 23) | (1u << 24)) << "B-session valid by override";
            EXPECT_EQ(core().reg(0x804) & 2u, 2u) << "soft disconnect";
            sim::GpioModel& gpio = sim::Board::get().gpio;
            // Both pins of port 0 must be switched over; one left in another mode fails the test.
            for(uint32_t pin : {11u, 12u}) {
                EXPECT_EQ(gpio.mode(0, pin), sim::GpioModel::Mode::Alternate);
                EXPECT_EQ(gpio.alternate(0, pin), 10);
                EXPECT_EQ(gpio.speed(0, pin), 2);
            }
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[I][QuorHalUsb] Init OK\r\n")); },
        with_fault(UsbCoreModel::Fault::None));
}

// One injected fault with what it must leave behind. The log text goes without the tag and line
// ending, which the test adds around it.
struct FailCase {
    const char* name;
    UsbCoreModel::Fault fault;
    const char* log;
    uint32_t resets; // core resets that happened before the stop
};

class UsbBringUpFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(UsbBringUpFails, LogsItsReasonAndStopsThere) {
    const FailCase c = GetParam();
    EXPECT_ON_DEVICE(
        [c] {
            EXPECT_EQ(core().core_resets(), c.resets);
            // 0x00200000 is bit 21 alone, one of the two bits a successful bring-up clears, so
            // finding it still set shows that the later steps did not run.
            EXPECT_EQ(core().reg(0x038), 0x00200000u) << "the core's configuration is not reached";
            EXPECT_EQ(core().reg(0x804) & 2u, 0u);
        },
        [c](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr(std::string("[E][QuorHalUsb] ") + c.log + "\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("[I][QuorHalUsb] Init OK")));
        },
        with_fault(c.fault));
}

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits and underscores. Only the hanging reset expects a count of 1: the model counts a reset
// that was started even if it does not end.
INSTANTIATE_TEST_SUITE_P(
    Faults, UsbBringUpFails,
    ::testing::Values(FailCase{"epod_booster", UsbCoreModel::Fault::BoostNeverReady, "Failed to enable EPOD booster", 0},
                      FailCase{"usb_booster", UsbCoreModel::Fault::UsbBoostNeverReady,
                               "Failed to enable USBEPOD booster", 0},
                      FailCase{"ahb_busy", UsbCoreModel::Fault::AhbBusy, "AHB is not idle before core reset", 0},
                      FailCase{"reset_hangs", UsbCoreModel::Fault::ResetNeverEnds, "Failed to reset USB core", 1}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });
