// The compiled-in images on both displays, drawn by the running Gui
// service, against the reference pictures.
#include "gui_test_support.h"

#include <gui/modules/builtin_images.h>
#include <gui/modules/flex_box.h>
#include <gui/modules/image.h>

#include <screenshot.h>

using namespace gui_test;

// The compiled-in images, side by side on both displays.
TEST(BuiltInImages, Pictures) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            // Each display has its own Main root, so the same row is built twice. The lock is held
            // throughout, so the Gui service cannot draw a half-built row.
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
        // The wait comes after the lock is given up, because the service draws in its own thread
        // and needs the lock for it.
        settle();
        std::vector<uint8_t> front = frame(gui, GuiDisplayIdFront);
        std::vector<uint8_t> back = frame(gui, GuiDisplayIdBack);
        // The front frame has three bytes a pixel, 72 * 16 * 3 = 3456; the back frame has one, 160
        // * 80 = 12800.
        EXPECT_SCREENSHOT(screenshot::Frame{front.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(),
                          "builtin_images_front", 8);
        EXPECT_SCREENSHOT(screenshot::Frame{back.data(), 160, 80, 0, screenshot::Format::L8}, ref_dir(),
                          "builtin_images_back", 4);
    });
}
