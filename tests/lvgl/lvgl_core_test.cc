#include "lv_test_support.h"

namespace {

using lv_test::Display;

class Core : public lv_test::Fixture {};

TEST_F(Core, SmokeScene) {
    Display d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_t* box = lv_obj_create(d.screen());
    lv_obj_set_size(box, 20, 10);
    lv_obj_set_pos(box, 2, 3);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_t* label = lv_label_create(d.screen());
    lv_label_set_text(label, "Hi");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_pos(label, 30, 2);
    d.redraw();
    EXPECT_EQ(d.rgb(2, 3), 0xFF0000u);
    EXPECT_EQ(d.rgb(0, 0), 0x000000u);
    screenshot::write_png("/tmp/smoke.png", d.frame(), 8);
}

} // namespace
