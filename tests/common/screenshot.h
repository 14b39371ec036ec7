// Screenshot tests: a frame (L8, RGB888 or ARGB8888 pixels) is compared
// with a reference PNG under tests/<area>/ref_imgs/. Run with
// VANTREL_UPDATE_REFS=1 to (re)write the references instead; look at every
// new one before committing it. On a mismatch the actual picture and a
// difference picture (differing pixels red, the rest dimmed) are written to
// screenshot_failures/ in the test's working folder (or to
// $VANTREL_SCREENSHOT_OUT). Small panels can be stored scaled up by a whole
// factor, so that the reference can be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace screenshot {

enum class Format { L8, RGB888, ARGB8888 };

struct Frame {
    const uint8_t* data;
    int width;
    int height;
    int stride; // bytes per row; 0: width * bytes per pixel
    Format format;
};

// Pixels as RGBA, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// The frame as it is stored: converted to RGBA, scaled up by `scale`.
Picture to_picture(const Frame& frame, int scale = 1);
bool write_png(const std::string& path, const Frame& frame, int scale = 1);
bool write_png(const std::string& path, const Picture& picture);
bool read_png(const std::string& path, Picture* out);

// `ref_dir`/`name`.png against the frame.
::testing::AssertionResult matches_reference(const Frame& frame, const std::string& ref_dir, const std::string& name,
                                             int scale = 1);

} // namespace screenshot

#define EXPECT_SCREENSHOT(...) EXPECT_TRUE(::screenshot::matches_reference(__VA_ARGS__))
