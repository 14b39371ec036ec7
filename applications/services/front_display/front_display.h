// Front display service ("FrontDisplaySrv", record "front_display"): takes
// 72 x 16 RGB888 frames from the GUI, keeps the last one, converts it with a
// brightness-dependent gamma table into the LED drivers' serial stream and
// sends it by DMA in step with the row scan. It follows the display power
// line and the power service's battery state, and fades the brightness.
#pragma once

#include <cstdint>

extern "C" {

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
// 3 bytes a pixel in the GUI's memory order (blue, green, red), row-major.
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)

typedef struct FrontDisplaySrv FrontDisplaySrv;

// Percent, 0..100.
typedef uint8_t FrontDisplayBrightness;

// Thread entry of "FrontDisplaySrv"; returns 0 if its loop ever ends.
int32_t front_display_srv(void* arg);

// Hands a frame to the service and returns once it has been copied; the
// caller may overwrite its buffer then.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);

void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness);
// Fades to black (true) or back (false); frames drawn meanwhile are dropped.
void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked);
// Blackens the matrix and cuts its power (true), or restores it (false).
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep);
}
