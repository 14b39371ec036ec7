// Audio bring-up against the SAI model: the divider for the kernel clock,
// the I2S framing in the block's registers, the amplifier held off
// throughout, and a block that will not stop.
#include <device_test.h>
#include <quor_hal/quor_hal_sai.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

sim::SaiModel& sai() { return sim::Board::get().sai; }

// Whether the amplifier's control pin (PH3) ever went high.
bool amp_went_high = false;

// The hook sets the registers before the device starts, so the bring-up meets them as leftovers.
// With stuck set, it also applies the fault that keeps the block enabled.
device_test::Options watching_the_amplifier(bool stuck = false) {
    device_test::Options o;
    o.prepare = [stuck](sim::Board& b) {
        // The flag is shared by the tests of this file, so each run starts it from low.
        amp_went_high = false;
        // Port 7 is H, counting from A as 0. The flag only ever gathers highs, so even a short
        // pulse is remembered when the pin is low again at the end.
        b.gpio.add_listener(7, 3, [](bool level) { amp_went_high |= level; });
        // What another image may leave: a reserved bit of CR1 and the mute
        // bit of CR2, which the bring-up keeps, and the threshold and
        // companding it sets.
        b.sai.poke(0x04, b.sai.reg(0x04) | 1U << 4);
        // The value is 0xE023. The bring-up has to clear the threshold and companding bits and
        // keep bit 5, which leaves the 0x20 checked below.
        b.sai.poke(0x08, 1U << 5 | 0x3 | 1U << 13 | 3U << 14);
        if(stuck) {
            ASSERT_EQ(sim::apply_board_fault(b, "sai-stays-enabled"), "");
        }
    };
    return o;
}

} // namespace

// The body makes no call to the bring-up: it has already run when the device starts, and the
// checks read what it left behind.
TEST(SaiBringUp, ProgramsI2sFramingAndKeepsTheAmplifierOff) {
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_TRUE(sai().kernel_clock_is_pll1p());
            uint32_t cr1 = sai().reg(0x04);
            EXPECT_EQ(cr1 & 0x3, 0u) << "master transmitter";
            EXPECT_EQ((cr1 >> 2) & 0x3, 0u) << "free protocol";
            EXPECT_EQ((cr1 >> 5) & 0x7, 4u) << "16-bit data";
            EXPECT_EQ(cr1 & (1U << 8), 0u) << "MSB first";
            EXPECT_NE(cr1 & (1U << 9), 0u) << "clock strobing";
            EXPECT_EQ((cr1 >> 10) & 0x3, 0u) << "asynchronous";
            EXPECT_NE(cr1 & (1U << 12), 0u) << "mono";
            EXPECT_EQ(cr1 & (1U << 13), 0u) << "lines driven only while enabled";
            EXPECT_EQ(cr1 & (1U << 16), 0u) << "the block stays disabled";
            EXPECT_NE(cr1 & (1U << 17), 0u) << "DMA requests on";
            EXPECT_EQ(cr1 & (1U << 19), 0u) << "the divider in use";
            // 160 MHz / 11 289 600 is 14.17, which gives a divider of 14.
            EXPECT_EQ((cr1 >> 20) & 0x3F, 14u);
            EXPECT_EQ(cr1 & (3U << 26), 0u) << "no oversampling, no master clock out";
            EXPECT_NE(cr1 & (1U << 4), 0u) << "the reserved bit kept";
            EXPECT_EQ(sai().reg(0x08), 1U << 5) << "FIFO empty threshold, no companding, the rest kept";
            // Lengths are stored less one: 0x1F is 31 for 32 clocks and 0x0F is 15 for 16. The 5
            // above them sets bits 16 and 18, channel side and early; bit 17 stays clear for
            // active low.
            EXPECT_EQ(sai().reg(0x0C), 0x00050F1Fu) << "32 clocks, 16 of frame sync, channel side, low, early";
            // The upper half enables the slots, one bit each. In 0x0140 the 1 is the slot count
            // less one, and the 4 selects the 16-bit slot size.
            EXPECT_EQ(sai().reg(0x10), 0xFFFF0140u) << "2 slots of 16 bits, all enabled";
            EXPECT_EQ(sai().reg(0x00), 0u);
            EXPECT_EQ(sai().reg(0x44), 0u);
            sim::GpioModel& gpio = sim::Board::get().gpio;
            for(uint32_t pin : {8u, 9u, 10u}) {
                EXPECT_EQ(gpio.mode(0, pin), sim::GpioModel::Mode::Alternate);
                EXPECT_EQ(gpio.alternate(0, pin), 13);
            }
            EXPECT_EQ(gpio.mode(7, 3), sim::GpioModel::Mode::Output);
            // This is the level at the end only; the flag below covers the time before it.
            EXPECT_FALSE(gpio.level(7, 3));
            EXPECT_FALSE(amp_went_high) << "the amplifier never saw its pin high";
            ASSERT_NE(quor_hal_sai_get()->ns4168, nullptr);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            // 160 000 000 / (14 * 256) is 44642.86, cut to 44642. Against 44 100 Hz that is 542
            // too fast, the 1.23% of the next line.
            EXPECT_THAT(log, HasSubstr("[I][QuorHalSAI] mckdiv: 14, real_freq: 44642\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][QuorHalSAI] error: 1.23%\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][QuorHalSAI] quor_hal_sai_init done\r\n"));
        },
        watching_the_amplifier());
}

// The block has to be off before it is set up. When the disable fails, the bring-up ends there:
// framing and DMA requests stay untouched, the error is logged and the closing "done" line is
// missing.
TEST(SaiBringUp, ABlockThatWillNotStopIsLeftAlone) {
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_EQ(sai().reg(0x0C), 0x00000007u) << "no framing programmed";
            EXPECT_EQ(sai().reg(0x04) & (1U << 17), 0u) << "no DMA requests";
            EXPECT_FALSE(amp_went_high);
            EXPECT_FALSE(sim::Board::get().gpio.level(7, 3));
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[E][QuorHalSAI] quor_hal_sai_disable failed\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("quor_hal_sai_init done")));
        },
        watching_the_amplifier(true));
}

// Ordinary rounding would already turn 14.85 into 15; here it stays 14 and only 14.95 goes up. The
// last case divides evenly and gives exactly 44 100 Hz.
TEST(SaiBringUp, DividerRoundsUpOnlyFromPointNine) {
    struct Case {
        uint32_t hz;
        uint32_t mckdiv;
    };
    // 160 MHz, and kernel clocks whose quotient with 11 289 600 is 14.85
    // and 14.95.
    const Case cases[] = {{160000000, 14}, {167650560, 14}, {168779520, 15}, {11289600 * 3, 3}};
    EXPECT_ON_DEVICE([cases] {
        for(const Case& c : cases) {
            uint32_t rate = 0;
            EXPECT_EQ(quor_hal_sai_mckdiv(c.hz, &rate), c.mckdiv) << c.hz;
            // Integer division cuts the fraction, in the driver as in this expected value.
            EXPECT_EQ(rate, c.hz / (c.mckdiv * 256)) << c.hz;
        }
        uint32_t rate = 0;
        quor_hal_sai_mckdiv(160000000, &rate);
        EXPECT_EQ(rate, 44642u);
    });
}

namespace {

// Shared by the DMA tests, so each body clears it before raising flags.
std::vector<QuorHalSaiEvent> events;
int callback_context_seen = 0;

// The context must point to an int. Reading through it shows that the pointer given at
// registration is the one that arrives.
void record_event(QuorHalSaiEvent event, void* context) {
    events.push_back(event);
    callback_context_seen = *static_cast<int*>(context);
}

sim::DmaModel& dma() { return sim::Board::get().dma; }

} // namespace

TEST(SaiDma, TransferEventsReachTheCallbackCompleteFirst) {
    EXPECT_ON_DEVICE([] {
        const QuorHalSai* s = quor_hal_sai_get();
        EXPECT_EQ(s->dma_channel, 11u) << "the highest free channel";
        // Compared as a whole, so an interrupt enabled beyond these six fails the test as well.
        EXPECT_EQ(dma().interrupts(s->dma_channel),
                  sim::DmaModel::kFlagTc | sim::DmaModel::kFlagHt | sim::DmaModel::kFlagError |
                      sim::DmaModel::kFlagUpdateLinkError | sim::DmaModel::kFlagUserSettingError |
                      sim::DmaModel::kFlagTriggerOverrun);
        // Static because the callback stays registered with this address after the body has
        // returned.
        static int context = 42;
        events.clear();
        // No callback yet: the flags are cleared all the same.
        dma().raise(s->dma_channel, sim::DmaModel::kFlagHt);
        // Raising only sets the flags; the handler gets its turn at this poll point.
        host_kernel::poll_point();
        EXPECT_EQ(dma().flags(s->dma_channel) & sim::DmaModel::kFlagHt, 0u);
        quor_hal_sai_set_callback(record_event, &context);
        dma().raise(s->dma_channel, sim::DmaModel::kFlagHt | sim::DmaModel::kFlagTc);
        host_kernel::poll_point();
        // Two flags raised at once give two calls, complete before half. The half transfer raised
        // before the callback was set is not delivered late, or there would be three.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], QuorHalSaiEventTransferComplete);
        EXPECT_EQ(events[1], QuorHalSaiEventHalfTransfer);
        EXPECT_EQ(callback_context_seen, 42);
        dma().raise(s->dma_channel, sim::DmaModel::kFlagHt);
        host_kernel::poll_point();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2], QuorHalSaiEventHalfTransfer);
    });
}

// The flags are raised together with a transfer complete, and the crash text is the message
// expected in the log. The name becomes the last part of the test's name.
struct DmaErrorCase {
    const char* name;
    uint32_t flags;
    const char* crash;
};

class SaiDmaError : public ::testing::TestWithParam<DmaErrorCase> {};

TEST_P(SaiDmaError, TheCallbackRunsThenTheCrash) {
    const DmaErrorCase c = GetParam();
    device_test::Options o = device_test::expecting(device_test::Ending::CrashHalt);
    o.debugger = true;
    EXPECT_ON_DEVICE(
        [c] {
            static int context = 7;
            events.clear();
            quor_hal_sai_set_callback(record_event, &context);
            // Complete and error are raised in one step, so a single handler run has to deal with
            // both. The one recorded event shows that the callback ran before the crash.
            dma().raise(quor_hal_sai_get()->dma_channel, sim::DmaModel::kFlagTc | c.flags);
            host_kernel::poll_point();
            ADD_FAILURE() << "no crash";
        },
        [c](const Outcome& out) {
            ASSERT_EQ(events.size(), 1u) << "the transfer's callback came first";
            EXPECT_EQ(events[0], QuorHalSaiEventTransferComplete);
            // The bracket before and the line end after make this match the whole message, so the
            // texts ending in Hi and Lo cannot be confused.
            EXPECT_THAT(plain(out.log), HasSubstr(std::string("] ") + c.crash + "\r\n"));
        },
        o);
}

// The two-error case raises a data transfer error with a user setting error and expects the text
// of the latter, which fixes the order of the checks. Case names may hold only letters, digits and
// underscores and must differ, as the test framework requires.
INSTANTIATE_TEST_SUITE_P(
    Errors, SaiDmaError,
    ::testing::Values(DmaErrorCase{"trigger_overrun", sim::DmaModel::kFlagTriggerOverrun, "SAI DMA trigger overrun"},
                      DmaErrorCase{"user_setting", sim::DmaModel::kFlagUserSettingError, "SAI DMA user setting error Hi"},
                      DmaErrorCase{"update_link", sim::DmaModel::kFlagUpdateLinkError, "SAI DMA user setting error Lo"},
                      DmaErrorCase{"data_transfer", sim::DmaModel::kFlagError, "SAI DMA data transfer error"},
                      // Two at once: the first of the order decides.
                      DmaErrorCase{"two_errors", sim::DmaModel::kFlagError | sim::DmaModel::kFlagUserSettingError,
                                   "SAI DMA user setting error Hi"}),
    [](const ::testing::TestParamInfo<DmaErrorCase>& i) { return std::string(i.param.name); });
