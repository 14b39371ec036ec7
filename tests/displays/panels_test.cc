// Both panels in the booted image: frames handed over as the GUI's flush
// does reach the panel models and come out as the GUI rendered them, and
// the pictures of the panels as the simulator saves them.
#include "panel_checks.h"

#include <back_display/back_display.h>
#include <device_test.h>
#include <firmware_applications_u5/applications.h>
#include <firmware_applications_u5/startup.h>
#include <front_display/front_display.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <sim/board/panel_capture.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>

using namespace panel_checks;

namespace {

// A frame as the GUI would render it: corners in distinct colours (so a
// flip or rotation shows), a hue ramp and a ramp of grays.
FrontFrame gui_front_frame() {
    FrontFrame f{};
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &f[3 * (x + kFrontW * y)];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    };
    for(int y = 0; y < kFrontH; y++)
        for(int x = 0; x < kFrontW; x++) {
            float h = (float)x / kFrontW * 6.0f;
            int i = (int)h;
            float t = h - (float)i;
            uint8_t up = (uint8_t)(255 * t), down = (uint8_t)(255 * (1 - t));
            uint8_t rgb[6][3] = {{255, up, 0}, {down, 255, 0}, {0, 255, up}, {0, down, 255}, {up, 0, 255}, {255, 0, down}};
            if(y >= 5 && y < 11) put(x, y, rgb[i][0], rgb[i][1], rgb[i][2]);
            if(y >= 12) put(x, y, (uint8_t)(x * 255 / 71), (uint8_t)(x * 255 / 71), (uint8_t)(x * 255 / 71));
        }
    for(int y = 0; y < 4; y++)
        for(int x = 0; x < 4; x++) {
            put(x, y, 255, 0, 0);
            put(kFrontW - 1 - x, y, 0, 255, 0);
        }
    return f;
}

BackFrame gui_back_frame() {
    BackFrame f{};
    for(int y = 0; y < kBackH; y++)
        for(int x = 0; x < kBackW; x++) {
            uint8_t v = 0;
            if(y < 20) v = (uint8_t)(x / 10 * 17); // the 16 levels, left to right
            if(x == 0 || y == 0 || x == kBackW - 1 || y == kBackH - 1) v = 0xFF;
            int dx = x - 120, dy = y - 50;
            if(dx * dx + dy * dy <= 20 * 20) v = 0xC0;
            if(x >= 10 && x < 30 && y >= 30 && y < 70) v = (uint8_t)(0x40 + y);
            f[y * kBackW + x] = v;
        }
    return f;
}

std::string out_dir() {
    const char* d = std::getenv("VANTREL_PANEL_PICTURES");
    std::string dir = d && *d ? d : ::testing::TempDir() + "panels";
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(Panels, FramesDrawnLikeTheGuiArriveAsRendered) {
    static std::string dir = out_dir();
    device_test::Options opt;
    opt.priority = QuorThreadPriorityInit; // starting the table as "Init" does
    EXPECT_ON_DEVICE(
        [] {
            run_all_services(VANTREL_SERVICES, VANTREL_SERVICES_COUNT);
            auto* front = static_cast<FrontDisplaySrv*>(quor_record_open(RECORD_FRONT_DISPLAY));
            auto* back = static_cast<BackDisplaySrv*>(quor_record_open(RECORD_BACK_DISPLAY));
            quor_delay_ms(200); // past the front display's start-up frames

            // The flushes as the GUI makes them, from its own buffers.
            static FrontFrame front_buffer;
            static BackFrame back_buffer;
            front_buffer = gui_front_frame();
            back_buffer = gui_back_frame();
            front_display_draw(front, front_buffer.data());
            back_display_draw(back, back_buffer.data());
            // The GUI may reuse its buffers at once.
            front_buffer.fill(0);
            back_buffer.fill(0);
            quor_delay_ms(30);

            expect_front_shows(gui_front_frame());
            expect_back_shows(gui_back_frame());
            EXPECT_THAT(sim::Board::get().matrix.errors(), ::testing::IsEmpty());
            EXPECT_THAT(sim::Board::get().oled.errors(), ::testing::IsEmpty());

            sim::RgbImage f = sim::render_front(sim::Board::get().matrix.picture());
            sim::RgbImage b = sim::render_back(sim::Board::get().oled.picture());
            EXPECT_EQ(f.width, 72 * 12);
            EXPECT_EQ(b.width, 160 * 4);
            EXPECT_EQ(sim::write_png(dir + "/front.png", f), "");
            EXPECT_EQ(sim::write_png(dir + "/back.png", b), "");
            // A lit red corner LED is red in the picture, an unlit one dim.
            const uint8_t* red = &f.rgb[((size_t)6 * f.width + 6) * 3];
            EXPECT_EQ(red[0], 255);
            EXPECT_EQ(red[1], 0);
            const uint8_t* unlit = &f.rgb[((size_t)(4 * 12 + 6) * f.width + 36 * 12 + 6) * 3];
            EXPECT_GT(unlit[0], 0);
            EXPECT_LT(unlit[0], 40);
            // Level 15 of the OLED is white, the top-left gray ramp starts black.
            EXPECT_EQ(b.rgb[0], 255) << "the border";
            EXPECT_EQ(b.rgb[((size_t)8 * b.width + 8) * 3], 0);
            EXPECT_EQ(b.rgb[((size_t)8 * b.width + 155 * 4) * 3], 255);
        },
        {}, opt);
}
