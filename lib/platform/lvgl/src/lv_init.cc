/*
 * Starts the toolkit's areas in order of need and stops them again; a flag makes a repeated start
 * or stop do nothing.
 */
#include "lv_internal.h"

namespace {
bool initialized = false;
}

extern "C" {

void lv_init(void) {
    if(initialized) return;
    lv_mem_init();
    lv_os_init();
    lv_timer_core_init();
    lv_fs_init();
    // Creates a timer, so the timer core must be up.
    lv_anim_core_init();
    lv_group_init();
    lv_image_decoder_init();
    lv_draw_init();
    initialized = true;
}

// Deletes the displays (and so every object), the timers and animations.
void lv_deinit(void) {
    if(!initialized) return;
    while(lv_display_get_first()) lv_display_delete(lv_display_get_first());
    lv_group_deinit();
    // Deletes that timer, so it comes before the timer core's end.
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_draw_deinit();
    lv_fs_deinit();
    lv_os_deinit();
    lv_mem_deinit();
    initialized = false;
}

bool lv_is_initialized(void) { return initialized; }

}  // extern "C"
