// The install view on both displays, drawn by the running Gui service: as
// pictures against the references, and end to end on the simulated board,
// where the panel models must show exactly the frames the GUI rendered.
#include "install_view.h"

#include "gui_test_support.h"

#include <gui/modules/builtin_images.h>

#include <panel_checks.h>
#include <quor/core/kernel.h>
#include <screenshot.h>

#include <gmock/gmock.h>

using namespace gui_test;

namespace {

void expect_pictures(Gui* gui, const char* suffix) {
    std::vector<uint8_t> front = frame(gui, GuiDisplayIdFront);
    std::vector<uint8_t> back = frame(gui, GuiDisplayIdBack);
    EXPECT_SCREENSHOT(screenshot::Frame{front.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(),
                      std::string("install_front") + suffix, 8);
    EXPECT_SCREENSHOT(screenshot::Frame{back.data(), 160, 80, 0, screenshot::Format::L8}, ref_dir(),
                      std::string("install_back") + suffix, 4);
}

} // namespace

TEST(InstallView, RendersOnBothDisplays) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        static InstallView view;
        locked(gui, [&] { view = build_install_view(gui); });
        settle();
        expect_pictures(gui, "_start");
        locked(gui, [&] { install_view_set_progress(view, 42, "Writing 917 FW"); });
        settle();
        expect_pictures(gui, "_42");
        // The layout the pictures show, in numbers: the back column ends
        // 8 + 15 pixels above the bottom, inside the 148-pixel main root.
        locked(gui, [&] {
            lv_area_t bar = coords(progress_bar_get_base(view.back_progress_bar));
            EXPECT_EQ(bar.x1, 2);
            EXPECT_EQ(bar.x2, 145);
            EXPECT_EQ(lv_area_get_height(&bar), 6);
            lv_area_t pct = coords(label_get_base(view.back_percent_label));
            EXPECT_EQ(pct.x2, 145) << "right-aligned in the title row";
            lv_area_t fbar = coords(progress_bar_get_base(view.front_progress_bar));
            EXPECT_EQ(fbar.y1, 10);
            EXPECT_EQ(fbar.y2, 13);
            EXPECT_EQ(lv_obj_get_width(view.front_progress_bar->bar), 30) << "42 % of 72";
        });
    });
}

// The frames the GUI flushed reach both panel models and come out as
// rendered: the OLED shows the upper four bits of every pixel, the matrix
// every colour through the gamma table at full brightness.
TEST(InstallView, PanelsShowTheFramesTheGuiRendered) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        static InstallView view;
        locked(gui, [&] {
            view = build_install_view(gui);
            install_view_set_progress(view, 73, "Extracting resources");
        });
        quor_delay_ms(300); // past the matrix's start-up frames
        locked(gui, [&] { lv_obj_invalidate(lv_display_get_screen_active(gui->displays[GuiDisplayIdFront].lv_display)); });
        quor_delay_ms(50);
        std::vector<uint8_t> f = frame(gui, GuiDisplayIdFront), b = frame(gui, GuiDisplayIdBack);
        panel_checks::FrontFrame ff;
        panel_checks::BackFrame bf;
        std::copy(f.begin(), f.end(), ff.begin());
        std::copy(b.begin(), b.end(), bf.begin());
        int lit = 0;
        for(uint8_t v : bf) lit += v >> 4 != 0;
        EXPECT_GT(lit, 300) << "the view is on the back frame";
        panel_checks::expect_front_shows(ff);
        panel_checks::expect_back_shows(bf);
        EXPECT_THAT(sim::Board::get().matrix.errors(), ::testing::IsEmpty());
        EXPECT_THAT(sim::Board::get().oled.errors(), ::testing::IsEmpty());
    });
}

// The compiled-in images, side by side on both displays.
TEST(BuiltInImages, Pictures) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                FlexBox* row = flex_box_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), d));
                flex_box_set_flow(row, FlexBoxFlowRow);
                flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
                flex_box_set_spacing(row, 2);
                widget_set_padding(row, 1, 1, 1, 1);
                for(const lv_image_dsc_t* i : {&I_install_back_12x12, &I_error_front_8x8, &I_error_back_11x11, &I_load_error_9x9})
                    image_set_source(image_alloc(row), i);
            }
        });
        settle();
        std::vector<uint8_t> front = frame(gui, GuiDisplayIdFront);
        std::vector<uint8_t> back = frame(gui, GuiDisplayIdBack);
        EXPECT_SCREENSHOT(screenshot::Frame{front.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(),
                          "builtin_images_front", 8);
        EXPECT_SCREENSHOT(screenshot::Frame{back.data(), 160, 80, 0, screenshot::Format::L8}, ref_dir(),
                          "builtin_images_back", 4);
    });
}
