// The front display: the stream encoding, the driver and row scan against
// the matrix model, and the service's messages, fade and power handling.
#include "panel_checks.h"

#include <device_test.h>
#include <firmware_applications_u5/applications.h>
#include <firmware_applications_u5/startup.h>
#include <front_display/front_display_driver.h>
#include <front_display/front_display_i.h>
#include <front_display/front_display_scan.h>
#include <power/power_service/power_i.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_display_power.h>
#include <sim/board/board.h>
#include <storage/storage_i.h>

#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

using ::testing::IsEmpty;
using sim::GpioModel;

namespace {

// Encoding tests call the driver's pure functions and compare the result with bytes worked out by
// hand. The other tests run inside EXPECT_ON_DEVICE and bring the display up either with
// start_hardware (scan and driver alone) or with start_with_battery (power service first, then the
// display service). They then hand over frames, let time pass with quor_delay_ms and read the
// simulated matrix through matrix(). The delays matter: a draw returns while its transfer is still
// running, so the model shows the new picture only later. Service tests also look at fields of
// FrontDisplaySrv to tell a kept frame from a dropped one.
constexpr int W = 72, H = 16;
using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

sim::LedMatrixModel& matrix() { return sim::Board::get().matrix; }

// Along row y a channel grows by 5 + y per column, so a shifted or swapped row shows up. Seeds
// move each byte by 37, so frames of different seeds differ at every position. Example: seed 1,
// pixel (2,1), channel 0 has i = 74 and gives 370 + 0 + 37 + 2 = 409, stored as 153.
Frame pattern(uint8_t seed) {
    Frame f;
    for(int i = 0; i < W * H; i++)
        for(int c = 0; c < 3; c++) f[3 * i + c] = (uint8_t)(i * 5 + c * 71 + seed * 37 + (i / W) * (i % W));
    return f;
}

// The brightness must be the level in force at that moment; during a fade this is
// brightness_current, not the level last asked for.
void expect_shows(const Frame& f, uint8_t brightness = 100) { panel_checks::expect_front_shows(f, brightness); }

// Judges the gray values alone. Callers check p.lit next to it, to tell a black picture on a
// running scan from a matrix that is off.
bool all_dark(const sim::LedMatrixModel::Picture& p) {
    for(auto& row : p.pwm)
        for(auto& led : row)
            for(uint16_t v : led)
                if(v) return false;
    return true;
}

} // namespace

// A word goes out as 16 clocks, four to a byte, highest bit first: the even bit of each pair is
// data, the odd bit the latch line. Example: 0x1234 with four latch clocks gives 01 04 05 for the
// first three nibbles, and the last nibble's 0x10 joined with 0xAA gives BA.
TEST(FrontDisplayEncoding, WordsCarryTheirLatchCyclesAtTheEnd) {
    struct Case {
        uint16_t word;
        // The number of clocks at the word's end with the latch high. The named commands are such
        // counts: data latch 1, vsync 3, configuration register 1 takes 4, pre-active 14.
        uint8_t cmd;
        std::array<uint8_t, 4> bytes;
    } cases[] = {
        {0x0000, 0, {0x00, 0x00, 0x00, 0x00}},
        {0x8001, 0, {0x40, 0x00, 0x00, 0x01}}, // nibble bits 3..0 on byte bits 6, 4, 2, 0
        {0xFFFF, 0, {0x55, 0x55, 0x55, 0x55}},
        {0x0000, LedDriverCmdDataLatch, {0x00, 0x00, 0x00, 0x02}},
        {0x8001, LedDriverCmdVsync, {0x40, 0x00, 0x00, 0x2B}},
        {0x1234, LedDriverCmdWriteCfg1, {0x01, 0x04, 0x05, 0xBA}},
        {0x0000, LedDriverCmdPreactive, {0x0A, 0xAA, 0xAA, 0xAA}},
        {0xFFFF, 16, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for(const Case& c : cases) {
        uint8_t out[4];
        led_driver_encode_cmd_16(c.word, c.cmd, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()))
            << std::hex << c.word << " cmd " << std::dec << (int)c.cmd;
    }
}

TEST(FrontDisplayEncoding, GammaTableEnds) {
    uint16_t lut[256];
    led_driver_build_gamma_lut(lut, 0);
    for(uint16_t v : lut) ASSERT_EQ(v, 0) << "brightness 0 is black";
    led_driver_build_gamma_lut(lut, 100);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[1], 1) << "the smallest step still lights";
    EXPECT_EQ(lut[255], 65535);
    // Equal neighbours are allowed: at the dark end several byte values round up to the same gray
    // value, as 1 and 2 both do at brightness 100.
    for(int i = 1; i < 256; i++) ASSERT_LE(lut[i - 1], lut[i]);
    led_driver_build_gamma_lut(lut, 50);
    EXPECT_EQ(lut[255], 32768) << "ceil of 32767.5";
    // Without the limit the top entry would be 163837.5, more than 16 bits hold.
    led_driver_build_gamma_lut(lut, 250);
    EXPECT_EQ(lut[255], 65535) << "limited to 100";
}

// The table maps stream position k to a frame pixel. Three positions in a row serve the column
// groups starting at 48, 24 and 0, then the row changes, running 15 down to 8 and then 0 up to 7.
// After 48 positions the column within the groups moves on by one. Example: k = 1151 is column 23
// of the last group (1151 / 48 = 23, 1151 % 3 = 2) in row step 15, which is pixel (23,7).
TEST(FrontDisplayEncoding, IndexTableWalksColumnGroupsAndRowSteps) {
    uint16_t lut[FRONT_DISPLAY_PIXELS];
    led_driver_build_index_lut(lut);
    struct Case {
        int k, x, y;
    } cases[] = {
        {0, 48, 15}, {1, 24, 15}, {2, 0, 15}, {3, 48, 14}, {21, 48, 8}, {24, 48, 0}, {45, 48, 7}, {47, 0, 7},
        {48, 49, 15}, {1151, 23, 7},
    };
    for(const Case& c : cases) EXPECT_EQ(lut[c.k], c.x + 72 * c.y) << "k " << c.k;
    std::set<uint16_t> all(lut, lut + FRONT_DISPLAY_PIXELS);
    // No duplicates, and below no value past the last pixel: together they prove that each pixel
    // is sent exactly once.
    EXPECT_EQ(all.size(), (size_t)FRONT_DISPLAY_PIXELS);
    EXPECT_EQ(*all.rbegin(), FRONT_DISPLAY_PIXELS - 1);
}

TEST(FrontDisplayEncoding, FramesAndRegisterWrites) {
    uint16_t gamma[256], index[FRONT_DISPLAY_PIXELS];
    led_driver_build_gamma_lut(gamma, 100);
    led_driver_build_index_lut(index);
    static uint8_t out[FRONT_DISPLAY_STREAM_SIZE], shortcut[FRONT_DISPLAY_STREAM_SIZE];
    Frame black{};
    led_driver_encode_buffer(gamma, index, black.data(), out);
    led_driver_encode_black(shortcut);
    // The chain has nine chips with one four-byte word each, so a group is 36 bytes and its last
    // byte is 35, 71 and so on. The value 0x02 is the latch bit of the very last clock.
    for(int i = 0; i < FRONT_DISPLAY_STREAM_SIZE; i++) {
        // Only the latch of every ninth word is set.
        uint8_t want = i % 36 == 35 ? 0x02 : 0x00;
        ASSERT_EQ(out[i], want) << "byte " << i;
        ASSERT_EQ(shortcut[i], want) << "byte " << i << " of the black stream made without a frame";
    }

    struct Case {
        // A count above 16 does not fit into the last word and spills into the ones before it: 20
        // is 16 clocks in word 9 and 4 in word 8, and 40 is 16 + 16 + 8, starting in word 7.
        uint8_t cmd;
        int latch_word; // word of the last group that starts the latch run
        int run; // latch clocks in total at the end
    } cases[] = {{LedDriverCmdWriteCfg1, 9, 4}, {LedDriverCmdEnOp, 9, 12}, {16, 9, 16}, {20, 8, 20}, {40, 7, 40}};
    for(const Case& c : cases) {
        const uint16_t data[3] = {0x1111, 0x2222, 0x3333};
        // Ten words of four bytes: the pre-active word and one word for each of the nine chips.
        uint8_t reg[40];
        led_driver_encode_reg(c.cmd, data, reg);
        SCOPED_TRACE((int)c.cmd);
        uint8_t w0[4];
        led_driver_encode_cmd_16(0, LedDriverCmdPreactive, w0);
        EXPECT_EQ(0, memcmp(reg, w0, 4)) << "pre-active first";
        int run = 0, latched_words = 0;
        for(int w = 1; w < 10; w++) {
            uint16_t value = 0;
            int latch = 0;
            // Undoes the encoding bit by bit rather than through the driver. Pair 3 is the byte's
            // first clock, with data on bit 6 and latch on bit 7.
            for(int b = 0; b < 4; b++)
                for(int pair = 3; pair >= 0; pair--) {
                    value = (uint16_t)(value << 1 | ((reg[4 * w + b] >> (2 * pair)) & 1));
                    latch += (reg[4 * w + b] >> (2 * pair + 1)) & 1;
                }
            // The word sent first ends up in the chip farthest down the chain, so the data go out
            // backwards: w = 1 carries data[2] for chip 8, w = 9 carries data[0] for chip 0.
            EXPECT_EQ(value, data[2 - (w - 1) % 3]) << "word " << w << ": groups of data[2], data[1], data[0]";
            if(latch) latched_words++;
            if(w >= c.latch_word) run += latch;
            // Words ahead of latch_word must be free of latches; otherwise the sum in run would
            // miss clocks.
            if(w < c.latch_word) {
                EXPECT_EQ(latch, 0) << "word " << w;
            }
        }
        EXPECT_EQ(run, c.run);
    }
}

namespace {

// The hardware start as the service does it, without the service.
void start_hardware(uint8_t brightness) {
    // The supply is on before scan and driver are set up, and the scan runs before the driver
    // starts. The driver reports failure in its result; EXPECT records it and lets the remaining
    // steps go on.
    quor_hal_display_power_pin_init();
    quor_hal_display_power_enable();
    front_display_scan_init();
    EXPECT_TRUE(front_display_driver_init(brightness));
    front_display_scan_start();
    EXPECT_TRUE(front_display_driver_start());
    quor_delay_ms(5);
}

// Outlives a single test, so a test that uses it sets it to 0 first. Atomic because the callback
// may come from another context than the one reading the count.
std::atomic<int> g_done{0};
void count_done(void*) { g_done++; }

} // namespace

TEST(FrontDisplayDriver, StartConfiguresTheChainAndTheFirstFrameReportsItsEnd) {
    EXPECT_ON_DEVICE([] {
        g_done = 0;
        front_display_driver_set_update_callback(count_done, nullptr);
        // The baseline before power-up: without it, a matrix that was lit from the beginning would
        // pass unnoticed.
        EXPECT_FALSE(matrix().picture().lit);
        start_hardware(100);
        // Registers in chain order: chip 0 takes data[0] (red), chip 1
        // data[1], chip 2 data[2], and again.
        const uint16_t cfg[4][3] = {{0x1730, 0x1730, 0x1730}, {0x7FFF, 0x73FF, 0x5FFF}, {0x41F7, 0x41F7, 0x41F7},
                                    {0x4001, 0x4001, 0x4001}};
        // The model numbers its registers from 1, hence r + 1. The three data words repeat along
        // the chain, hence chip % 3: chips 0, 3 and 6 share the first.
        for(int r = 0; r < 4; r++)
            for(int chip = 0; chip < 9; chip++)
                EXPECT_EQ(matrix().config(r + 1, chip), cfg[r][chip % 3]) << "register " << r + 1 << " chip " << chip;
        EXPECT_TRUE(matrix().output_enabled());
        EXPECT_EQ(matrix().vsyncs(), 10u);
        EXPECT_THAT(matrix().errors(), IsEmpty());
        Frame black{};
        expect_shows(black);
        // The callback was registered before the start, so a count of 0 means the driver kept
        // quiet, not that nobody listened.
        EXPECT_EQ(g_done, 0) << "start-up frames report nothing";

        // The callback is set before the start in the service; here after.
        front_display_driver_set_update_callback(count_done, nullptr);
        Frame f = pattern(1);
        front_display_driver_send_frame(f.data());
        quor_delay_ms(10);
        EXPECT_EQ(g_done, 1) << "the first frame after start ends with a callback";
        expect_shows(f);
        EXPECT_THAT(matrix().errors(), IsEmpty());
    });
}

namespace {

// The power service as the service table starts it (after the storage
// service, which it loads its battery calibration from), on a board with
// its battery or without one.
Power* make_power(bool battery_ready) {
    // Set before the services start, because the display service decides at its own start whether
    // the matrix may be powered.
    sim::Board::get().battery.set_present(battery_ready);
    // Static, so the entries stay valid while the started threads go on running after this
    // function has returned.
    static const VantrelInternalApplication services[] = {
        {storage_srv, "StorageSrv", "storage", 8192, VantrelInternalApplicationFlagDefault},
        {power_srv_app, "PowerSrv", "power_srv", 2048, VantrelInternalApplicationFlagDefault},
    };
    for(const auto& s : services) run_service(&s);
    return static_cast<Power*>(quor_record_open(RECORD_POWER));
}

// Needs a power service that is already running: without a ready battery the display service
// subscribes to its events.
FrontDisplaySrv* start_service() {
    QuorThread* t = quor_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
    quor_thread_start(t);
    return static_cast<FrontDisplaySrv*>(quor_record_open(RECORD_FRONT_DISPLAY));
}

FrontDisplaySrv* start_with_battery() {
    make_power(true);
    return start_service();
}

// Acts on the line from outside the firmware. Letting go does not drive it high; the level is then
// again whatever the firmware makes of it.
void pull_power_line(bool low) {
    sim::Board::get().gpio.drive(1, 12, low ? GpioModel::Drive::Low : GpioModel::Drive::Released);
}

} // namespace

TEST(FrontDisplay, FramesDuringATransferCoalesceIntoTheNewest) {
    EXPECT_ON_DEVICE([] {
        FrontDisplaySrv* srv = start_with_battery();
        ASSERT_TRUE(srv->enabled);
        Frame a = pattern(1), b = pattern(2), c = pattern(3);
        // The start-up frames have already been counted, so the test compares a difference and not
        // the total.
        uint64_t shown = matrix().frames_shown();
        front_display_draw(srv, a.data());
        EXPECT_TRUE(srv->send_in_progress);
        front_display_draw(srv, b.data());
        // One waiting place, not a queue: c replaces b, and need_update merely says that something
        // newer than the running transfer exists.
        front_display_draw(srv, c.data());
        EXPECT_TRUE(srv->need_update);
        quor_delay_ms(20);
        EXPECT_EQ(matrix().frames_shown() - shown, 2u) << "the first frame and the newest, nothing between";
        expect_shows(c);
        EXPECT_FALSE(srv->send_in_progress) << "every transfer reported its end";
        EXPECT_FALSE(srv->need_update);
        EXPECT_THAT(matrix().errors(), IsEmpty());
    });
}

TEST(FrontDisplay, BrightnessZeroIsBlackWhileTheScanRuns) {
    EXPECT_ON_DEVICE([] {
        FrontDisplaySrv* srv = start_with_battery();
        Frame f = pattern(4);
        front_display_draw(srv, f.data());
        front_display_set_brightness(srv, 0);
        quor_delay_ms(20);
        // Zero brightness works through the gray values and leaves the output on, so the picture
        // counts as lit although each LED is at 0.
        sim::LedMatrixModel::Picture p = matrix().picture();
        EXPECT_TRUE(p.lit) << p.dark_reason;
        EXPECT_TRUE(all_dark(p));
        // No new draw here: the service sends the frame it kept again, through a table for the new
        // brightness.
        front_display_set_brightness(srv, 40);
        quor_delay_ms(20);
        expect_shows(f, 40);
    });
}

TEST(FrontDisplay, BlankingFadesOutAndTurnsAroundWithoutRestarting) {
    EXPECT_ON_DEVICE([] {
        FrontDisplaySrv* srv = start_with_battery();
        Frame f = pattern(5);
        front_display_draw(srv, f.data());
        quor_delay_ms(10);
        front_display_set_blanked(srv, true);
        quor_delay_ms(40); // two steps of 100 / 12 = 8
        uint8_t mid = srv->brightness_current;
        // 100 - 2 * 8 = 84.
        EXPECT_EQ(mid, 84);
        expect_shows(f, mid);
        front_display_set_blanked(srv, false);
        quor_delay_ms(17);
        // One step up from where the fade stood, 84 + 8 = 92. A fade starting over from black or
        // jumping to full would give another value.
        EXPECT_EQ(srv->brightness_current, mid + 8) << "the running fade turned around";
        quor_delay_ms(300);
        EXPECT_EQ(srv->brightness_current, 100);
        EXPECT_FALSE(quor_event_loop_timer_is_running(srv->transition_timer));
        expect_shows(f, 100);

        // All the way out: black, with the scan still running.
        front_display_set_blanked(srv, true);
        // A whole fade takes 13 steps: twelve steps of 8 reach 4, and the last one stops at 0
        // instead of passing below it. At no more than 20 ms a step this ends within 260 ms.
        quor_delay_ms(300);
        EXPECT_EQ(srv->brightness_current, 0);
        sim::LedMatrixModel::Picture p = matrix().picture();
        EXPECT_TRUE(p.lit);
        EXPECT_TRUE(all_dark(p));

        // A frame drawn now is acknowledged (draw returns) and dropped.
        Frame other = pattern(6);
        front_display_draw(srv, other.data());
        // A blanked display does not remember new frames, so lifting the blanking brings back f.
        // Whoever wants newer content must draw again afterwards.
        EXPECT_EQ(0, memcmp(srv->last_frame, f.data(), f.size()));
        front_display_set_blanked(srv, false);
        quor_delay_ms(300);
        expect_shows(f, 100);
    });
}

TEST(FrontDisplay, PowerLinePulledLowStopsAndReleasedRestartsWithTheLastFrame) {
    EXPECT_ON_DEVICE([] {
        FrontDisplaySrv* srv = start_with_battery();
        Frame f = pattern(7);
        front_display_draw(srv, f.data());
        quor_delay_ms(10);
        expect_shows(f);

        pull_power_line(true);
        quor_delay_ms(10);
        EXPECT_FALSE(srv->enabled);
        EXPECT_FALSE(matrix().powered());
        EXPECT_FALSE(matrix().picture().lit);
        Frame g = pattern(8);
        front_display_draw(srv, g.data()); // kept for the restart
        // Unlike a blanked display, one without power keeps the newest frame; the restart below
        // therefore shows g and not f.
        EXPECT_TRUE(srv->need_update);

        pull_power_line(false);
        quor_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        expect_shows(g);
        EXPECT_THAT(matrix().errors(), IsEmpty());
    });
}

TEST(FrontDisplay, SleepBlackensThenCutsPowerAndWakingRestoresIt) {
    EXPECT_ON_DEVICE([] {
        FrontDisplaySrv* srv = start_with_battery();
        Frame f = pattern(9);
        front_display_draw(srv, f.data());
        quor_delay_ms(10);
        // The cut waits for the end of the black frame's transfer, with power_off_pending set in
        // between; 20 ms leave room for both.
        front_display_sleep_mode(srv, true);
        quor_delay_ms(20);
        EXPECT_FALSE(sim::Board::get().gpio.level(1, 12)) << "power cut after the black frame";
        EXPECT_FALSE(srv->enabled) << "our own cut is seen on the line as well";
        EXPECT_FALSE(srv->power_off_pending);
        front_display_sleep_mode(srv, false);
        quor_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        Frame black{};
        // The black frame sent before the cut has replaced f as the last frame. After waking the
        // panel stays black until someone draws.
        expect_shows(black);
    });
}

TEST(FrontDisplay, TheMatrixStaysUnpoweredUntilTheBatteryIsReady) {
    EXPECT_ON_DEVICE([] {
        Power* power = make_power(false);
        FrontDisplaySrv* srv = start_service();
        EXPECT_FALSE(srv->enabled);
        // A subscription that is set means the service is waiting for the battery event.
        EXPECT_NE(srv->power_subscription, nullptr);
        Frame f = pattern(10);
        front_display_draw(srv, f.data());
        EXPECT_FALSE(matrix().picture().lit);

        PowerEvent other = {PowerEventChargeAmountUpdate};
        quor_pubsub_publish(power_get_pubsub(power), &other);
        quor_delay_ms(50);
        EXPECT_FALSE(srv->enabled) << "other power events are ignored";

        PowerEvent ready = {PowerEventBatteryPresent};
        // Published by hand while the board model still has no battery: the event alone makes the
        // service start the matrix.
        quor_pubsub_publish(power_get_pubsub(power), &ready);
        quor_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(srv->power_subscription, nullptr) << "no longer listening";
        // The frame drawn while there was no power was kept and appears without another draw.
        expect_shows(f);
    });
}

TEST(FrontDisplay, APowerEdgeThatFindsTheQueueFullIsNotLost) {
    device_test::Options opt;
    opt.priority = 18; // above the service: the queue fills before it runs
    EXPECT_ON_DEVICE(
        [] {
            FrontDisplaySrv* srv = start_with_battery();
            quor_delay_ms(10);
            // Each call leaves one message. The service has the lower priority and cannot take any
            // out until this thread sleeps, so the queue is exactly full after the loop.
            for(int i = 0; i < FRONT_DISPLAY_QUEUE_SIZE; i++) front_display_set_brightness(srv, (uint8_t)(50 + i));
            EXPECT_EQ(quor_message_queue_get_space(srv->message_queue), 0u);
            pull_power_line(true);
            host_kernel::poll_point(); // the edge's interrupt, with no room for its message
            // Now the service runs, empties the queue and must still notice the low line, although
            // no message tells of it.
            quor_delay_ms(20);
            EXPECT_FALSE(srv->enabled);
            pull_power_line(false);
            quor_delay_ms(300);
            EXPECT_TRUE(srv->enabled);
        },
        {}, opt);
}

TEST(FrontDisplay, TransfersThatNeverEndLeaveTheDisplayOffAndTheServiceAnswering) {
    EXPECT_ON_DEVICE(
        [] {
            // Injected before the service starts, so that its very first transfer already hangs.
            sim::Board::get().dma.inject("dma-stall", "");
            FrontDisplaySrv* srv = start_with_battery();
            // The service has published its record in spite of the failed start, so callers can
            // still reach it.
            EXPECT_FALSE(srv->enabled);
            Frame f = pattern(11);
            front_display_draw(srv, f.data());
            EXPECT_TRUE(srv->need_update) << "kept for a start that works";
            EXPECT_FALSE(matrix().picture().lit);
            // A restart from the power line meets the same fault and ends the same way.
            pull_power_line(true);
            quor_delay_ms(10);
            pull_power_line(false);
            quor_delay_ms(1000);
            EXPECT_FALSE(srv->enabled);
            // Nothing is asserted after these two calls: that both return is the check that the
            // service still answers.
            front_display_set_blanked(srv, true);
            front_display_draw(srv, f.data());
        },
        [](const device_test::Outcome& o) {
            const std::string log = device_test::plain(o.log);
            const std::string line = "[E][FrontDisplaySrv] LED driver transfers do not end: display off";
            size_t count = 0;
            // Searches on from one character past each hit, which counts each occurrence once.
            for(size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) count++;
            EXPECT_EQ(count, 2u) << "the start at boot and the restart from the power line";
        });
}
