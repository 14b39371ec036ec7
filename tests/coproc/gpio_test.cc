// Pins: configuration as the GPIO model sees it, per-pin-number edge
// interrupts, the misuse that is fatal, and the co-processor's reset pulse.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_power.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <atomic>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using sim::GpioModel;

namespace {

// Turns a one-bit pin mask into its index by counting trailing zeros, so 1 << 5 gives 5. The mask
// must not be zero, for which the builtin has no defined result.
uint32_t num(const GpioPin& p) { return (uint32_t)__builtin_ctz(p.pin); }
GpioModel& model() { return sim::Board::get().gpio; }

} // namespace

// Runs every row on the same pin without a reset between them, so each init also has to undo what
// the previous row configured, such as an alternate function or open drain.
TEST(Gpio, ModesReachThePins) {
    EXPECT_ON_DEVICE([] {
        struct Case {
            GpioMode mode;
            GpioPull pull;
            GpioAltFn af;
            GpioModel::Mode want;
            bool open_drain;
            bool routed; // interrupt line routed with both edges (unmasked later by a callback)
        } cases[] = {
            {GpioModeInput, GpioPullUp, GpioAltFnUnused, GpioModel::Mode::Input, false, false},
            {GpioModeOutputPushPull, GpioPullNo, GpioAltFnUnused, GpioModel::Mode::Output, false, false},
            {GpioModeOutputOpenDrain, GpioPullUp, GpioAltFnUnused, GpioModel::Mode::Output, true, false},
            {GpioModeAltFunctionPushPull, GpioPullNo, GpioAltFn7, GpioModel::Mode::Alternate, false, false},
            {GpioModeAltFunctionOpenDrain, GpioPullUp, GpioAltFn4, GpioModel::Mode::Alternate, true, false},
            {GpioModeAnalog, GpioPullNo, GpioAltFnUnused, GpioModel::Mode::Analog, false, false},
            {GpioModeInterruptRiseFall, GpioPullDown, GpioAltFnUnused, GpioModel::Mode::Input, false, true},
            {GpioModeEventFall, GpioPullUp, GpioAltFnUnused, GpioModel::Mode::Input, false, false},
        };
        const GpioPin& pin = gpio_charger_int; // PC6
        for(const Case& c : cases) {
            SCOPED_TRACE((int)c.mode);
            quor_hal_gpio_init_ex(&pin, c.mode, c.pull, GpioSpeedHigh, c.af);
            EXPECT_EQ(model().mode(GpioPortC, 6), c.want);
            // The cast compares raw numbers, so GpioPull and the model's Pull must keep the same
            // values in the same order.
            EXPECT_EQ(model().pull(GpioPortC, 6), (GpioModel::Pull)c.pull);
            EXPECT_EQ(model().standby_pull(GpioPortC, 6), (GpioModel::Pull)c.pull) << "mirrored for standby";
            EXPECT_EQ(model().speed(GpioPortC, 6), GpioSpeedHigh);
            // Open drain is compared only where the pin can drive; the false in the input and
            // analog rows is never checked.
            if(c.want == GpioModel::Mode::Output || c.want == GpioModel::Mode::Alternate) {
                EXPECT_EQ(model().open_drain(GpioPortC, 6), c.open_drain);
            }
            if(c.af != GpioAltFnUnused) {
                EXPECT_EQ(model().alternate(GpioPortC, 6), c.af);
            }
            EXPECT_FALSE(model().exti_interrupt_unmasked(6)) << "no callback yet";
            if(c.routed) {
                EXPECT_EQ(model().exti_source(6), (uint32_t)GpioPortC);
                EXPECT_TRUE(model().exti_rising_enabled(6));
                EXPECT_TRUE(model().exti_falling_enabled(6));
            }
        }
        // Levels through the pin: output, pulls and the board's drive.
        quor_hal_gpio_init_simple(&gpio_audio_enable, GpioModeOutputPushPull);
        quor_hal_gpio_write(&gpio_audio_enable, true);
        EXPECT_TRUE(model().level(GpioPortH, 3));
        quor_hal_gpio_init(&gpio_i2c_sda, GpioModeInput, GpioPullUp, GpioSpeedLow);
        EXPECT_TRUE(quor_hal_gpio_read(&gpio_i2c_sda));
        // The outside drive beats the pull-up, so the read turning false shows that it follows the
        // pin's level and not its configured pull.
        model().drive(GpioPortB, 9, GpioModel::Drive::Low);
        EXPECT_FALSE(quor_hal_gpio_read(&gpio_i2c_sda));
    });
}

namespace {
// Never set back to zero, so the counts expected in the edge test are running totals.
std::atomic<int> g_calls{0};
void count_call(void* context) {
    // Proves that the pointer given at registration is handed back unchanged.
    EXPECT_EQ(context, &g_calls);
    g_calls++;
}
} // namespace

TEST(Gpio, EdgeInterruptsCallThePinsCallback) {
    EXPECT_ON_DEVICE([] {
        const GpioPin& pin = gpio_front_display_power; // PB12
        // With the pull-up the idle level is high: driving low makes a falling edge and releasing
        // makes a rising one.
        quor_hal_gpio_init(&pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
        quor_hal_gpio_add_int_callback(&pin, count_call, &g_calls);
        model().drive(GpioPortB, 12, GpioModel::Drive::Low);
        // The delay gives the interrupt time to run before the count is read; the same wait
        // follows each later change.
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 1) << "falling edge";
        model().drive(GpioPortB, 12, GpioModel::Drive::Released);
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 2) << "back up through the pull-up";
        EXPECT_FALSE(model().exti_rising_pending(12) || model().exti_falling_pending(12)) << "flags cleared";

        quor_hal_gpio_disable_int_callback(&pin);
        model().drive(GpioPortB, 12, GpioModel::Drive::Low);
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 2) << "masked";
        // The pin is not touched between the masked check and this call, so the third count can
        // only come from the edge that stayed pending. Masking postpones an interrupt, it does not
        // drop it.
        quor_hal_gpio_enable_int_callback(&pin);
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 3) << "the edge seen while masked fires once unmasked";

        // Rising only: the falling edge passes unnoticed.
        quor_hal_gpio_init(&pin, GpioModeInterruptRise, GpioPullUp, GpioSpeedLow);
        // The pin is still low from the masked step, so this is a real rising edge and takes the
        // count from 3 to 4. The callback is not added again: it has to survive the new init.
        model().drive(GpioPortB, 12, GpioModel::Drive::High);
        quor_delay_tick(1);
        model().drive(GpioPortB, 12, GpioModel::Drive::Low);
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 4);

        // A pin that becomes an output no longer fires its line.
        quor_hal_gpio_init_simple(&pin, GpioModeOutputOpenDrain);
        EXPECT_FALSE(model().exti_interrupt_unmasked(12));
        // Removes the outside low, and the write below lets go of the open-drain output, so
        // neither holds the pin down while the count must stay at 4.
        model().drive(GpioPortB, 12, GpioModel::Drive::Released);
        quor_hal_gpio_write(&pin, true);
        quor_delay_tick(1);
        EXPECT_EQ(g_calls, 4);
    });
}

// Each row runs in its own device session that has to end in a crash reset, so one fatal case does
// not keep the next from running.
TEST(Gpio, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
        // Text the log must contain, or null when only the crash itself is checked.
        const char* message;
    } cases[] = {
        {"second callback on pin number 5 of another port",
         [] {
             // The ports differ but both masks give pin number 5, and interrupt lines are shared
             // by number across ports, so the two pins compete for one callback.
             static const GpioPin pa5 = {GpioPortA, 1 << 5}, pc5 = {GpioPortC, 1 << 5};
             quor_hal_gpio_add_int_callback(&pa5, count_call, nullptr);
             quor_hal_gpio_add_int_callback(&pc5, count_call, nullptr);
         },
         nullptr},
        {"two bits", [] {
             // 0x0003 sets bits 0 and 1, while a GpioPin has to name exactly one pin.
             static const GpioPin two = {GpioPortA, 0x0003};
             quor_hal_gpio_init_simple(&two, GpioModeInput);
         },
         "Invalid argument"},
        {"unknown port", [] {
             static const GpioPin bad = {(GpioPort)12, 1};
             quor_hal_gpio_init_simple(&bad, GpioModeInput);
         },
         "Invalid argument"},
        {"pull outside the enum",
         [] { quor_hal_gpio_init(&gpio_usart2_rx, GpioModeInput, (GpioPull)3, GpioSpeedLow); }, "Incorrect GpioPull"},
        {"alternate mode without a function",
         [] { quor_hal_gpio_init(&gpio_usart2_tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow); }, nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE(
            [&c] {
                c.body();
                // Reached only if the misuse was tolerated, which fails the case.
                ADD_FAILURE() << "returned";
            },
            [&c](const Outcome& o) {
                if(c.message) { EXPECT_THAT(plain(o.log), HasSubstr(c.message)); }
            },
            device_test::expecting(device_test::Ending::CrashReset));
    }
}

TEST(Gpio, CoprocessorResetPulse) {
    EXPECT_ON_DEVICE([] {
        struct Edge {
            uint64_t at;
            char line;
            bool level;
        };
        // Static so that the listeners, which capture nothing, can still append to it.
        static std::vector<Edge> edges;
        auto& board = sim::Board::get();
        board.gpio.add_listener(GpioPortA, num(gpio_917_reset),
                                [](bool l) { edges.push_back({host_kernel::now_cycles(), 'R', l}); });
        board.gpio.add_listener(GpioPortC, num(gpio_917_boot_select),
                                [](bool l) { edges.push_back({host_kernel::now_cycles(), 'B', l}); });
        // One kernel tick stands for a millisecond here, so the limits below are in cycles like
        // the recorded times.
        const uint64_t ms = host_kernel::kCyclesPerTick;

        // Taken before both resets, so the final boots + 1 also shows that the bootloader reset
        // did not count as a normal boot.
        uint32_t boots = board.coproc.normal_boots();
        quor_hal_power_reset_917(true);
        // Asserts rather than expects, since the checks below index four entries.
        ASSERT_EQ(edges.size(), 4u);
        EXPECT_EQ(edges[0].line, 'B');
        EXPECT_FALSE(edges[0].level) << "boot-select low before the pulse";
        EXPECT_EQ(edges[1].line, 'R');
        EXPECT_FALSE(edges[1].level);
        EXPECT_EQ(edges[2].line, 'R');
        EXPECT_TRUE(edges[2].level);
        EXPECT_GE(edges[2].at - edges[1].at, 20 * ms);
        // Together with the line above this allows less than one tick of overrun: 20.5 ms passes,
        // 21 ms fails.
        EXPECT_LT(edges[2].at - edges[1].at, 21 * ms);
        EXPECT_EQ(edges[3].line, 'B');
        EXPECT_TRUE(edges[3].level) << "released to the pull-up";
        // Boot-select must stay low well after reset is released; only the minimum is fixed.
        EXPECT_GE(edges[3].at - edges[2].at, 150 * ms);
        EXPECT_TRUE(board.coproc.in_bootloader());
        // After the pulse both pins must be back in analog mode, no longer driven as outputs.
        EXPECT_EQ(board.gpio.mode(GpioPortA, 4), GpioModel::Mode::Analog);
        EXPECT_EQ(board.gpio.mode(GpioPortC, 7), GpioModel::Mode::Analog);

        // Drops only the recorded edges; the listeners stay registered and record the second
        // reset.
        edges.clear();
        quor_hal_power_reset_917(false);
        ASSERT_EQ(edges.size(), 2u) << "boot-select stays high";
        EXPECT_EQ(edges[0].line, 'R');
        EXPECT_EQ(edges[1].line, 'R');
        EXPECT_FALSE(board.coproc.in_bootloader());
        EXPECT_EQ(board.coproc.normal_boots(), boots + 1);
    });
}
