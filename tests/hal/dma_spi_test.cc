// DMA channel allocation, the SPI bus shared by handle, and the front
// display's power line, against the board's models.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_display_power.h>
#include <quor_hal/quor_hal_dma.h>
#include <quor_hal/quor_hal_interrupt.h>
#include <quor_hal/quor_hal_sai.h>
#include <quor_hal/quor_hal_spi_config.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <atomic>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using sim::GpioModel;

namespace {

// Expects `body` to end in the crash routine with `message` (or any
// message when null).
void expect_fatal(void (*body)(), const char* message) {
    // The first lambda runs the call on the simulated device and the second judges how that run
    // ended. A crash ends the run, so each call that must crash needs an expect_fatal of its own.
    EXPECT_ON_DEVICE(
        [body] {
            body();
            ADD_FAILURE() << "returned";
        },
        [message](const Outcome& o) {
            EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
            // A null message still demands a stop by Reset; only the log text goes unchecked.
            if(message) {
                EXPECT_THAT(plain(o.log), HasSubstr(message));
            }
        },
        device_test::expecting(device_test::Ending::CrashReset));
}

// Only its registration matters: the channel test sets it twice on channel 7 to show that a free
// clears the slot.
void noop_isr(void*) {}

} // namespace

TEST(Dma, ChannelsAreHandedOutFromElevenDownAndTheThirteenthIsRefused) {
    EXPECT_ON_DEVICE([] {
        // Start-up's audio bring-up holds a channel for good; counted from
        // a free table here.
        quor_hal_dma_free_gpdma_channel(quor_hal_sai_get()->dma_channel);
        std::vector<uint32_t> got;
        for(int i = 0; i < 12; i++) {
            uint32_t ch = 99;
            ASSERT_TRUE(quor_hal_dma_allocate_gpdma_channel(&ch)) << "allocation " << i + 1;
            got.push_back(ch);
            // Ids follow channel numbers, so the first pass expects the id of channel 0 plus 11.
            // The query is allowed here because the channel has just been allocated; on an
            // unallocated one it crashes, as the next test shows.
            EXPECT_EQ(quor_hal_dma_get_gpdma_interrupt_id(ch), (QuorHalInterruptId)(QuorHalInterruptIdGPDMA1Channel0 + ch));
        }
        EXPECT_EQ(got.front(), 11u);
        EXPECT_EQ(got.back(), 0u) << "the twelfth is channel 0";
        // 99 is no channel number, so finding it unchanged after the refusal shows that a failed
        // allocation leaves the caller's variable alone.
        uint32_t ch = 99;
        EXPECT_FALSE(quor_hal_dma_allocate_gpdma_channel(&ch)) << "12..15 are never handed out";
        EXPECT_EQ(ch, 99u);

        // A freed channel comes back, without the routine its last owner
        // left registered (registering again would be fatal otherwise).
        quor_hal_interrupt_set_isr(quor_hal_dma_get_gpdma_interrupt_id(7), noop_isr, nullptr);
        quor_hal_dma_free_gpdma_channel(7);
        // The other eleven channels are still taken, so 7 is the only one that can come back.
        ASSERT_TRUE(quor_hal_dma_allocate_gpdma_channel(&ch));
        EXPECT_EQ(ch, 7u);
        quor_hal_interrupt_set_isr(quor_hal_dma_get_gpdma_interrupt_id(7), noop_isr, nullptr);
    });
}

TEST(Dma, InterruptIdOfABadChannelIsFatal) {
    // 16 is the first number past 0..15 and trips the range check. Channel 3 passes that check but
    // has no owner after start-up, so it trips the second one.
    expect_fatal([] { quor_hal_dma_get_gpdma_interrupt_id(16); }, "Invalid GPDMA channel");
    expect_fatal([] { quor_hal_dma_get_gpdma_interrupt_id(3); }, "GPDMA channel is not allocated");
}

namespace {

// Records what the SSD1320's place on the bus hears.
class Listener : public sim::SpiDevice {
public:
    void on_spi_frame(uint32_t frame, const sim::SpiFormat& f, uint64_t done_at) override {
        frames.push_back((uint8_t)frame);
        format = f;
        last_done = done_at;
        // Chip select is sampled as each frame arrives, not after the transfer, so a line that
        // rises too early leaves a false entry for that byte.
        cs_low_at_frame.push_back(!sim::Board::get().gpio.level(0, 6));
    }
    std::vector<uint8_t> frames;
    std::vector<bool> cs_low_at_frame;
    // Overwritten by each frame, so after a transfer it holds the settings of the last one.
    sim::SpiFormat format;
    // Same time base as now_cycles(), which lets the test compare it with the moment the transmit
    // call returns.
    uint64_t last_done = 0;
};

// Shared through a global because neither the prepare hook nor the device lambda captures
// anything; the hook must have set it before the device code reads it.
Listener* g_listener = nullptr;

} // namespace

TEST(Spi, AcquireAppliesTheBackDisplayPresetAndReleaseLetsGo) {
    device_test::Options opt;
    opt.prepare = [](sim::Board& b) {
        g_listener = new Listener;
        b.spi1.attach(g_listener);
    };
    EXPECT_ON_DEVICE(
        [] {
            sim::Board& b = sim::Board::get();
            QuorHalSpiBusHandle* h = &quor_hal_spi_bus_handle_back_display;
            EXPECT_TRUE(b.gpio.level(0, 6)) << "chip select idles high";
            // Checked before the acquire: both pins are already routed to their alternate function
            // while the bus is idle.
            EXPECT_EQ(b.gpio.alternate(0, 5), 5);
            EXPECT_EQ(b.gpio.alternate(0, 7), 5);

            quor_hal_spi_acquire(h);
            EXPECT_EQ(quor_hal_spi_bus_1.current_handle, h);
            EXPECT_FALSE(b.gpio.level(0, 6));
            uint8_t bytes[100];
            // Multiplying by 3 modulo 256 gives 100 different values (i = 86 wraps to 2), so a
            // lost, doubled or swapped byte shows in the comparison.
            for(int i = 0; i < 100; i++) bytes[i] = (uint8_t)(i * 3);
            uint64_t t0 = host_kernel::now_cycles();
            EXPECT_TRUE(quor_hal_spi_bus_tx(h, bytes, sizeof bytes, 100));
            uint64_t t1 = host_kernel::now_cycles();
            ASSERT_EQ(g_listener->frames.size(), 100u);
            EXPECT_EQ(0, memcmp(g_listener->frames.data(), bytes, 100));
            // A transmit that returned with its last byte merely queued would let the release
            // below raise chip select in the middle of that byte.
            EXPECT_GE(t1, g_listener->last_done) << "returns once the last bit is out";
            // 800 bits at 80 MHz: 10 us.
            EXPECT_GE(t1 - t0, 10 * host_kernel::kCyclesPerUs);
            const sim::SpiFormat& f = g_listener->format;
            EXPECT_TRUE(f.master);
            EXPECT_EQ(f.direction, 1) << "transmit only";
            EXPECT_EQ(f.bits, 8);
            // In mode 3 the clock idles high and data is sampled on its second edge, so both flags
            // must be set.
            EXPECT_TRUE(f.cpol && f.cpha) << "mode 3";
            EXPECT_FALSE(f.lsb_first);
            EXPECT_EQ(f.clock_hz, 80000000u);
            for(bool low : g_listener->cs_low_at_frame) EXPECT_TRUE(low);

            quor_hal_spi_release(h);
            EXPECT_EQ(quor_hal_spi_bus_1.current_handle, nullptr);
            EXPECT_TRUE(b.gpio.level(0, 6));
            EXPECT_FALSE(b.spi1.enabled()) << "clock off: the peripheral is reset";
        },
        {}, opt);
}

// The CPU spins on the FIFO for a whole panel frame; it must see each
// refill when the wire frees it, also while some other device has an event
// far ahead (the kernel lets a plain spin-wait grow its steps then).
TEST(Spi, AFrameTakesItsWireTimeWhileAnotherDeviceIsBusy) {
    EXPECT_ON_DEVICE([] {
        QuorHalSpiBusHandle* h = &quor_hal_spi_bus_handle_back_display;
        // The callback does nothing. The event exists only to lie a full second ahead, far beyond
        // the end of the transfer.
        host_kernel::schedule_in(host_kernel::kCyclesPerSecond, [] {});
        static uint8_t frame[6400];
        quor_hal_spi_acquire(h);
        // Timing starts after the acquire and stops before the release, so bus set-up is not
        // counted.
        uint64_t t0 = host_kernel::now_cycles();
        EXPECT_TRUE(quor_hal_spi_bus_tx(h, frame, sizeof frame, 100));
        uint64_t took = host_kernel::now_cycles() - t0;
        quor_hal_spi_release(h);
        // 51200 bits at 80 MHz: 640 us.
        EXPECT_GE(took, 640 * host_kernel::kCyclesPerUs);
        // The 20 us of slack, about 3 percent, covers the call's overhead. Refills noticed late
        // would leave gaps on the wire and push the time past it.
        EXPECT_LE(took, 660 * host_kernel::kCyclesPerUs);
    });
}

TEST(Spi, TheBusLockMakesASecondUserWait) {
    EXPECT_ON_DEVICE([] {
        // Static, so that the thread's captureless lambda can reach it.
        static std::atomic<int> step{0};
        QuorHalSpiBusHandle* h = &quor_hal_spi_bus_handle_back_display;
        quor_hal_spi_acquire(h);
        QuorThread* other = quor_thread_alloc_ex("other", 2048, [](void*) -> int32_t {
            step = 1;
            quor_hal_spi_acquire(&quor_hal_spi_bus_handle_back_display);
            step = 2;
            quor_hal_spi_release(&quor_hal_spi_bus_handle_back_display);
            return 0;
        }, nullptr);
        // With the higher priority the thread runs as soon as it is started, up to its blocked
        // acquire, and again as soon as the bus is released. That is why step can be checked right
        // after each call without a delay.
        quor_thread_set_priority(other, QuorThreadPriorityHigh);
        quor_thread_start(other);
        EXPECT_EQ(step, 1) << "blocked in acquire";
        quor_hal_spi_release(h);
        EXPECT_EQ(step, 2);
        quor_thread_join(other);
        quor_thread_free(other);
    });
}

TEST(Spi, UseWithoutOwningTheBusIsFatal) {
    // Neither body acquires the bus first, so no handle owns it; both transmit and release must
    // crash, with any message.
    expect_fatal(
        [] {
            uint8_t b = 0;
            quor_hal_spi_bus_tx(&quor_hal_spi_bus_handle_back_display, &b, 1, 100);
        },
        nullptr);
    expect_fatal([] { quor_hal_spi_release(&quor_hal_spi_bus_handle_back_display); }, nullptr);
}

namespace {
// Its address also serves as the callback's context, which power_edge checks on each call.
std::atomic<int> g_edges{0};
std::atomic<int> g_low_edges{0};
void power_edge(void* context) {
    EXPECT_EQ(context, &g_edges);
    g_edges++;
    // The level after the edge tells its direction: a low line means it has just fallen.
    if(!quor_hal_display_power_pin_read()) g_low_edges++;
}
} // namespace

TEST(DisplayPower, TheLineIsAnOpenDrainOutputWatchedForBothEdges) {
    device_test::Options opt;
    EXPECT_ON_DEVICE([] {
        GpioModel& g = sim::Board::get().gpio;
        quor_hal_display_power_pin_init();
        EXPECT_EQ(g.mode(1, 12), GpioModel::Mode::Output);
        // An open-drain output only pulls low or lets go, so another circuit can pull the same
        // line down, as the test does below.
        EXPECT_TRUE(g.open_drain(1, 12));
        EXPECT_TRUE(quor_hal_display_power_pin_read()) << "released: pulled up";
        quor_hal_display_power_pin_attach_callback(power_edge, &g_edges);
        // Each count is read one tick after the pin changes, which gives the interrupt time to
        // reach the callback.
        quor_delay_tick(1);
        EXPECT_EQ(g_edges, 0) << "setting the pin up is no edge";

        // Another circuit pulls the line low and lets it go.
        g.drive(1, 12, GpioModel::Drive::Low);
        quor_delay_tick(1);
        EXPECT_EQ(g_edges, 1);
        EXPECT_EQ(g_low_edges, 1);
        g.drive(1, 12, GpioModel::Drive::Released);
        quor_delay_tick(1);
        EXPECT_EQ(g_edges, 2);

        // Our own switching is seen the same way; masked, it is not.
        quor_hal_display_power_disable();
        EXPECT_FALSE(g.level(1, 12));
        quor_delay_tick(1);
        EXPECT_EQ(g_low_edges, 2);
        quor_hal_display_power_pin_interrupt_disable();
        quor_hal_display_power_enable();
        EXPECT_TRUE(g.level(1, 12));
        quor_delay_tick(1);
        EXPECT_EQ(g_edges, 3);
        // The rising edge that came while masked may still be pending. Left there, it could fire
        // on unmasking and be counted besides the falling edge below, giving 5 instead of 4.
        g.exti_clear(12, true, true);
        quor_hal_display_power_pin_interrupt_enable();
        g.drive(1, 12, GpioModel::Drive::Low);
        quor_delay_tick(1);
        EXPECT_EQ(g_edges, 4);
    }, {}, opt);
}
