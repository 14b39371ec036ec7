// The back display: packing, the SSD1320 driver against the controller
// model, and the service's double buffer written at frame sync.
#include "panel_checks.h"

#include <back_display/back_display.h>
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <quor_hal/port/quor_port_spi.h>
#include <quor_hal/quor_hal_spi_config.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <array>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

constexpr int W = 160, H = 80;
using Frame = std::array<uint8_t, W * H>;

sim::Ssd1320Model& oled() { return sim::Board::get().oled; }

// Every pixel different from its neighbours and from its mirror images, so
// a flipped, shifted or swapped picture cannot pass for the right one.
Frame pattern(uint8_t seed) {
    Frame f;
    for(int y = 0; y < H; y++)
        for(int x = 0; x < W; x++) f[y * W + x] = (uint8_t)(x * 7 + y * 13 + seed * 29 + (x * y) % 11);
    return f;
}

void expect_shows(const Frame& f) { panel_checks::expect_back_shows(f); }

void fr_pulse() {
    sim::GpioModel& g = sim::Board::get().gpio;
    g.drive(2, 5, sim::GpioModel::Drive::High);
    g.drive(2, 5, sim::GpioModel::Drive::Released);
}

BackDisplaySrv* start_service() {
    QuorThread* t = quor_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    quor_thread_start(t);
    return static_cast<BackDisplaySrv*>(quor_record_open(RECORD_BACK_DISPLAY));
}

} // namespace

TEST(BackDisplayPacking, OnlyTheUpperFourBitsSurviveLeftPixelLow) {
    struct Case {
        uint8_t left, right, packed;
    } cases[] = {
        {0x00, 0x00, 0x00}, {0x0F, 0x0F, 0x00}, {0x10, 0x00, 0x01}, {0x00, 0x10, 0x10},
        {0xEF, 0xF0, 0xFE}, {0xF0, 0xFF, 0xFF}, {0xFF, 0x0F, 0x0F}, {0x80, 0x7F, 0x78},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> in(W * H, 0x55), out(W * H / 2, 0xAA);
        // The pair at both ends of the frame, the rest a known filler.
        in[0] = in[W * H - 2] = c.left;
        in[1] = in[W * H - 1] = c.right;
        buffer_l8_to_l4(in.data(), out.data());
        EXPECT_EQ(out[0], c.packed) << std::hex << (int)c.left << " " << (int)c.right;
        EXPECT_EQ(out[W * H / 2 - 1], c.packed);
        EXPECT_EQ(out[1], 0x55);
    }
}

TEST(Ssd1320, InitLeavesACleanPanelLitAndPulsingFrameSync) {
    EXPECT_ON_DEVICE([] {
        EXPECT_FALSE(oled().picture().lit);
        ssd1320_init();
        EXPECT_THAT(oled().errors(), ::testing::IsEmpty());
        EXPECT_TRUE(oled().display_on());
        EXPECT_TRUE(oled().vcc_on());
        Frame black{};
        expect_shows(black);
        EXPECT_EQ(oled().picture().contrast, 0x27) << "from the init table";
        EXPECT_EQ(oled().picture().gray_table[14], 0x3F);
        uint64_t before = oled().fr_pulses();
        quor_delay_ms(100);
        uint64_t pulses = oled().fr_pulses() - before;
        EXPECT_GE(pulses, 9u);
        EXPECT_LE(pulses, 11u) << "about 100 Hz";
        EXPECT_EQ(quor_hal_spi_bus_1.current_handle, nullptr) << "every transfer released the bus";
    });
}

TEST(Ssd1320, MalformedInitTablesAreFatal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        const char* message;
    } cases[] = {
        {"no end", {0x00, 0xAE, 0x01, 0x81, 0x27}, "Init table without end"},
        {"entry cut short", {0x03, 0xD8, 0xD5}, "Init table without end"},
        {"delay without its length", {0x00, 0xAE, 0xFE}, "Init table without end"},
        {"unknown entry", {0x00, 0xAE, 0x10, 0xFF}, "Invalid init table entry"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static const std::vector<uint8_t>* table;
        table = &c.table;
        EXPECT_ON_DEVICE(
            [] {
                ssd1320_send_init_sequence(table->data(), table->size());
                ADD_FAILURE() << "returned";
            },
            [&c](const Outcome& o) {
                EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
                EXPECT_THAT(plain(o.log), HasSubstr(c.message));
            },
            device_test::expecting(device_test::Ending::CrashReset));
    }
    // A delay entry waits its milliseconds; the commands around it go out.
    EXPECT_ON_DEVICE([] {
        const uint8_t table[] = {0x01, 0x81, 0x40, 0xFE, 25, 0x00, 0xA5, 0xFF};
        uint32_t t0 = quor_get_tick();
        ssd1320_send_init_sequence(table, sizeof table);
        EXPECT_GE(quor_get_tick() - t0, 25u);
        EXPECT_EQ(oled().picture().contrast, 0x40);
        EXPECT_THAT(oled().errors(), ::testing::IsEmpty());
    });
}

// The controller shows its RAM as configured: each setting changes the
// picture of the same frame the way the glass would.
TEST(Ssd1320Model, RemapOffsetScanAndInversionMoveThePicture) {
    struct Case {
        const char* name;
        std::vector<uint8_t> command;
        // Which frame pixel ends up at (x, y): -1 a RAM row the frame does
        // not reach (the clear covers only the frame's 80 rows, so it holds
        // power-on noise), -2 an undriven row (dark). Level transform.
        int (*source)(int x, int y);
        int (*level)(int g);
    } cases[] = {
        {"as initialised", {}, [](int x, int y) { return y * W + x; }, [](int g) { return g; }},
        {"no segment remap", {0xA0}, [](int x, int y) { return y * W + (W - 1 - x); }, [](int g) { return g; }},
        {"common scan reversed", {0xC8}, [](int x, int y) { return (H - 1 - y) * W + x; }, [](int g) { return g; }},
        {"inverted", {0xA7}, [](int x, int y) { return y * W + x; }, [](int g) { return 15 - g; }},
        {"entire display on", {0xA5}, [](int x, int y) { return y * W + x; }, [](int) { return 15; }},
        {"offset 0 shows rows 40 up", {0xD3, 0x00},
         [](int x, int y) { return y < 40 ? (y + 40) * W + x : -1; }, [](int g) { return g; }},
        {"start line 8", {0xA2, 0x08}, [](int x, int y) { return y < 72 ? (y + 8) * W + x : -1; },
         [](int g) { return g; }},
        {"multiplex 40 drives the middle rows", {0xA8, 39},
         [](int x, int y) { return y >= 20 && y < 60 ? y * W + x : -2; }, [](int g) { return g; }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static const Case* cur;
        cur = &c;
        EXPECT_ON_DEVICE([] {
            ssd1320_init();
            Frame f = pattern(3);
            std::vector<uint8_t> packed(W * H / 2);
            buffer_l8_to_l4(f.data(), packed.data());
            ssd1320_draw(packed.data());
            if(!cur->command.empty())
                ssd1320_send_command(&quor_hal_spi_bus_handle_back_display, cur->command.data(), cur->command.size());
            EXPECT_THAT(oled().errors(), ::testing::IsEmpty());
            sim::Ssd1320Model::Picture p = oled().picture();
            int wrong = 0;
            for(int y = 0; y < H; y++)
                for(int x = 0; x < W; x++) {
                    int src = cur->source(x, y);
                    if(src == -1) continue;
                    int want = src >= 0 ? cur->level(f[src] >> 4) : 0;
                    if(p.level[y * W + x] != want && wrong++ < 3)
                        ADD_FAILURE() << x << "," << y << ": " << (int)p.level[y * W + x] << " want " << want;
                }
            EXPECT_EQ(wrong, 0);
        });
    }
}

TEST(Ssd1320Model, BusMisuseIsRecorded) {
    EXPECT_ON_DEVICE([] {
        ssd1320_init();
        // Data/command switched while the window command is still on the
        // wire (no wait for the end of the transfer).
        QuorHalSpiBusHandle* h = &quor_hal_spi_bus_handle_back_display;
        quor_hal_spi_acquire(h);
        quor_hal_gpio_write(&gpio_back_display_dc, false);
        const uint8_t cmd[] = {0x21, 0x00, 0x4F};
        for(uint8_t b : cmd) quor_port_spi_write(QuorPortSpi1, b);
        quor_hal_gpio_write(&gpio_back_display_dc, true);
        quor_hal_spi_release(h);
        EXPECT_THAT(oled().errors(), ::testing::Contains(HasSubstr("data/command changed")));
    });
}

TEST(BackDisplay, OnlyTheNewestFrameIsWrittenAndOnlyAtFrameSync) {
    device_test::Options opt;
    opt.priority = 18; // above the service: nothing it does runs until the test waits
    opt.prepare = [](sim::Board& b) { ASSERT_EQ(b.oled.inject("oled-no-fr", ""), ""); };
    EXPECT_ON_DEVICE(
        [] {
            BackDisplaySrv* srv = start_service();
            ASSERT_NE(srv, nullptr);
            EXPECT_EQ(back_display_get_width(), W);
            EXPECT_EQ(back_display_get_height(), H);
            quor_delay_tick(1);
            Frame black{};
            expect_shows(black);
            uint64_t written = oled().data_bytes();

            // Two frames between two pulses: only the second reaches the panel.
            Frame a = pattern(1), b = pattern(2);
            back_display_draw(srv, a.data());
            quor_delay_tick(1);
            back_display_draw(srv, b.data());
            quor_delay_tick(1);
            EXPECT_EQ(oled().data_bytes(), written) << "nothing before the pulse";
            fr_pulse();
            quor_delay_tick(1);
            expect_shows(b);
            EXPECT_EQ(oled().data_bytes(), written + 6400) << "one frame written";

            // A pulse with nothing new writes nothing.
            fr_pulse();
            quor_delay_tick(1);
            EXPECT_EQ(oled().data_bytes(), written + 6400);

            // A frame and a pulse handled in one callback: swapped in first,
            // then written at once.
            Frame c = pattern(3);
            back_display_draw(srv, c.data());
            fr_pulse();
            host_kernel::poll_point(); // the pulse's interrupt, still before the service runs
            quor_delay_tick(1);
            expect_shows(c);
            EXPECT_EQ(oled().data_bytes(), written + 12800);
            EXPECT_THAT(oled().errors(), ::testing::IsEmpty());
        },
        {}, opt);
}

TEST(BackDisplay, PropertiesReachTheController) {
    EXPECT_ON_DEVICE([] {
        BackDisplaySrv* srv = start_service();
        quor_delay_tick(1);
        EXPECT_EQ(oled().picture().contrast, 25) << "start contrast";
        back_display_set_contrast(srv, 200);
        BackDisplayGammaTable g;
        for(int i = 0; i < 15; i++) g.data[i] = (uint8_t)(i * 3 + 1);
        back_display_set_gamma_table(srv, &g);
        quor_delay_tick(1);
        EXPECT_EQ(oled().picture().contrast, 200);
        EXPECT_EQ(oled().picture().gray_table[14], 43);

        // Sleep is counted: two holders, one lets go, the panel still sleeps.
        back_display_sleep_mode(srv, true);
        back_display_sleep_mode(srv, true);
        quor_delay_tick(1);
        EXPECT_FALSE(oled().picture().lit);
        EXPECT_FALSE(oled().vcc_on());
        back_display_sleep_mode(srv, false);
        quor_delay_tick(1);
        EXPECT_FALSE(oled().picture().lit);
        uint64_t pulses = oled().fr_pulses();
        quor_delay_ms(50);
        EXPECT_EQ(oled().fr_pulses(), pulses) << "no frame sync while asleep";
        back_display_sleep_mode(srv, false);
        quor_delay_tick(1);
        EXPECT_TRUE(oled().picture().lit);
        quor_delay_ms(50);
        EXPECT_GT(oled().fr_pulses(), pulses);
        EXPECT_THAT(oled().errors(), ::testing::IsEmpty());
    });
}

TEST(BackDisplay, FramesFollowTheModelsOwnFrameSync) {
    EXPECT_ON_DEVICE([] {
        BackDisplaySrv* srv = start_service();
        Frame f = pattern(7);
        back_display_draw(srv, f.data());
        quor_delay_ms(30);
        expect_shows(f);
    });
}
