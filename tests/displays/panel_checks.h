// What the panel models must show for a frame the GUI hands over: the
// matrix through the gamma table and the index table, the OLED in the
// upper four bits of each luminance byte.
#pragma once

#include <front_display/front_display.h>
#include <sim/board/board.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace panel_checks {

constexpr int kFrontW = 72, kFrontH = 16;
constexpr int kBackW = 160, kBackH = 80;
using FrontFrame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>; // blue, green, red
using BackFrame = std::array<uint8_t, kBackW * kBackH>;

// Gray value the drivers must hold for byte value v at brightness b,
// worked out here on its own rather than with the driver's table.
inline uint16_t gamma_of(uint8_t v, uint8_t b) {
    if(b == 0) return 0;
    float g = (float)b * (0.3f / 100.0f) + 2.5f;
    return (uint16_t)std::ceil((float)b * 65535.0f / 100.0f * std::pow((float)v / 255.0f, g));
}

inline void expect_front_shows(const FrontFrame& f, uint8_t brightness = 100) {
    sim::LedMatrixModel::Picture p = sim::Board::get().matrix.picture();
    ASSERT_TRUE(p.lit) << p.dark_reason;
    int wrong = 0;
    for(int y = 0; y < kFrontH; y++)
        for(int x = 0; x < kFrontW; x++)
            for(int c = 0; c < 3; c++) {
                // Frame bytes are blue, green, red; the picture red, green, blue.
                uint16_t want = gamma_of(f[3 * (x + kFrontW * y) + 2 - c], brightness);
                if(p.pwm[y][x][c] != want && wrong++ < 5)
                    ADD_FAILURE() << "LED " << x << "," << y << " colour " << c << ": " << p.pwm[y][x][c] << " want "
                                  << want;
            }
    EXPECT_EQ(wrong, 0);
}

inline void expect_back_shows(const BackFrame& f) {
    sim::Ssd1320Model::Picture p = sim::Board::get().oled.picture();
    ASSERT_TRUE(p.lit);
    int wrong = 0;
    for(int i = 0; i < kBackW * kBackH; i++)
        if(p.level[i] != f[i] >> 4 && wrong++ < 5)
            ADD_FAILURE() << "pixel " << i % kBackW << "," << i / kBackW << ": " << (int)p.level[i] << " want "
                          << (f[i] >> 4);
    EXPECT_EQ(wrong, 0);
}

} // namespace panel_checks
