// The two display themes: every view class's default look on the front
// matrix and on the back OLED. Fonts come from the font registry.
#pragma once

#include <lvgl.h>

extern "C" {

lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);
}
