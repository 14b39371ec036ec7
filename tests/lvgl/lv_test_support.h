// Support for tests of the graphics toolkit on the host: a display over a
// frame buffer, a clock the test moves, a drive over a host folder, and the
// frame as a screenshot.
#pragma once

#include <lvgl.h>
#include <screenshot.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lv_test {

// Allocations through the toolkit's memory hooks that are not freed yet.
size_t live_allocations();

// The test's clock: lv_tick_get() returns it.
void set_time(uint32_t ms);
uint32_t time();
// Moves the clock in steps of `step` ms, running the timer handler at each.
void advance(uint32_t ms, uint32_t step = 1);

struct Display {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    lv_color_format_t cf;
    int width;
    int height;
    int flushes = 0;
    lv_area_t last_area{};

    Display(int w, int h, lv_color_format_t cf);
    ~Display();
    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }
    // Redraws the whole screen now.
    void redraw();
    screenshot::Frame frame() const;
    uint8_t l8(int x, int y) const { return buf[(size_t)y * width + x]; }
    // Red, green, blue of an RGB888 pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const;
};

// Starts the toolkit with the test clock and a drive 'C' (the default drive)
// over `root` on the host; stops it and checks that nothing leaked.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void set_drive_root(const std::string& root);
    std::string tmp_dir() const { return tmp_; }

private:
    std::string tmp_;
};

// Folder of this area's references and data.
std::string source_dir();
std::string ref_dir();

// A host file with these bytes, in the fixture's temporary folder.
std::string write_file(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace lv_test
