// AnimPlayer: plays an ".anim" file on either display. The decoder renders
// straight into the pixel buffer of the player's canvas, one frame per
// period of the player's timer, which runs in the GUI's timer handler; the
// canvas is only invalidated and the display's refresh picks the frame up.
//
// A file that cannot be loaded leaves the player without a file, showing
// the built-in error icon; start, pause and set_section then return false.
// Setting the path that is already set changes nothing. Call everything
// with the GUI lock held.
#pragma once

#include "widget.h"

#include <anim_file/anim_file.h>
#include <storage/storage.h>

extern "C" {

typedef struct AnimPlayer AnimPlayer;

// Called after every frame (from the GUI's timer handler).
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

typedef enum {
    AnimPlayerOptionNone = 0,
    // The decoder's intermediate buffer: the player may then be laid out
    // smaller than its animation and shows a window of it.
    AnimPlayerOptionIntermediateInternalBuffer = 1,
    AnimPlayerOptionMAX = 2,
} AnimPlayerOption;

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; // canvas_w x canvas_h pixels of 4 bytes (blue, green, red, alpha)
    uint32_t canvas_w;
    uint32_t canvas_h;
    lv_timer_t* timer; // paused while nothing plays
    char* file_path; // the current source, or NULL
    Storage* storage;
    AnimFile* file; // the decoder of the current source, or NULL
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};

extern const lv_obj_class_t anim_player_lvgl_class;

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);
// The decoder of the current source, or NULL.
AnimFile* anim_player_get_file(AnimPlayer* player);

// Loads `path` (NULL unloads) and plays its "default" section in a loop.
// True when a file is loaded afterwards.
bool anim_player_set_source(AnimPlayer* player, const char* path);
bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption options);
// anim_file_set_section on the current file (AnimFilePlayFlag bits).
bool anim_player_set_section(AnimPlayer* player, uint32_t flags, const char* name);
// Plays on, drawing the next frame at the timer handler's next pass.
bool anim_player_start(AnimPlayer* player);
bool anim_player_pause(AnimPlayer* player);
// A NULL callback takes no context.
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);
// Moves the shown window of the animation (intermediate option only);
// false without a file.
bool anim_player_set_offset(AnimPlayer* player, float x, float y);
}
