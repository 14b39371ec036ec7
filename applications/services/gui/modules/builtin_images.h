// The images compiled into the firmware, so that installing and failing
// can be shown while the card's resources are being replaced, and the icon
// of an image or animation that cannot be loaded.
#pragma once

#include <lvgl.h>

extern "C" {

// ARGB8888: a tray with an arrow into it (white).
extern const lv_image_dsc_t I_install_back_12x12;
// ARGB8888: a red disc with a white cross.
extern const lv_image_dsc_t I_error_front_8x8;
// ARGB8888: a white ring with an exclamation mark.
extern const lv_image_dsc_t I_error_back_11x11;
// I1 (palette: transparent, white): a frame with a cross, the picture of
// "missing"; indexed so that a canvas can show it as it is.
extern const lv_image_dsc_t I_load_error_9x9;
}
