// Measurement: one full redraw of the back panel (160 x 80, L8) and the
// front panel (72 x 16, RGB888), each holding a flex layout with two labels,
// a bar and an image, as the install screen does. Prints the host time per
// redraw of both; under callgrind (scripts/lvgl_redraw_callgrind.sh) only one
// redraw of both is counted, which gives the instruction figure.
#include "lv_test_scene.h"
#include "lv_test_support.h"

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void redraw(lv_test::Display& back, lv_test::Display& front) {
    lv_obj_invalidate(back.screen());
    lv_obj_invalidate(front.screen());
    lv_refr_now(back.disp);
    lv_refr_now(front.disp);
}

} // namespace

int main(int argc, char** argv) {
    const char* font_name = argc > 1 ? argv[1] : "dejavu_12_bpp4.font";
    lv_init();
    std::vector<uint8_t> font_file = file_bytes(lv_test::source_dir() + "/fonts/" + font_name);
    lv_font_t* font = lv_binfont_create_from_buffer(font_file.data(), (uint32_t)font_file.size());
    if(font == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", font_name);
        return 1;
    }
    {
        lv_test::Display back(160, 80, LV_COLOR_FORMAT_L8);
        lv_test::Display front(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_test::build_panel_scene(back.screen(), true, font);
        lv_test::build_panel_scene(front.screen(), false, font);
        redraw(back, front); // layout and first draw

        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        redraw(back, front);
        CALLGRIND_TOGGLE_COLLECT;

        if(!RUNNING_ON_VALGRIND) {
            const int n = 2000;
            auto t0 = std::chrono::steady_clock::now();
            for(int i = 0; i < n; i++) redraw(back, front);
            auto t1 = std::chrono::steady_clock::now();
            double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
            std::printf("full redraw of both panels (%s): %.1f us on this host\n", font_name, us);
        }
    }
    lv_binfont_destroy(font);
    lv_deinit();
    return 0;
}
