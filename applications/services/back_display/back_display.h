// Back display service ("BackDisplaySrv", record "back_display"): takes
// 8-bit luminance frames from the GUI, packs them to 4 bits a pixel into
// one of two buffers, and writes the newest one to the SSD1320 only at the
// controller's frame-sync pulse, so the panel never shows half a frame.
#pragma once

#include <ssd1320/ssd1320.h>

#include <cstdint>

extern "C" {

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

typedef uint8_t BackDisplayContrast;
typedef SSD1320GrayscaleTable BackDisplayGammaTable;

// Custom event bits of the service loop.
typedef enum {
    BackDisplayEventFrame = 1, // a frame was packed: swap buffers
    BackDisplayEventTearing = 2, // frame-sync pulse: write the newest frame
    BackDisplayEventContrast = 4,
    BackDisplayEventGamma = 8,
    BackDisplayEventSleep = 16,
} BackDisplayEvent;

// Thread entry of "BackDisplaySrv"; returns 0 if its loop ever ends.
int32_t back_display_srv(void* arg);

uint16_t back_display_get_width(void);
uint16_t back_display_get_height(void);

// `data` is a frame of width x height luminance bytes, row-major. Packs it
// under the buffer lock and returns without waiting for the panel.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);

// Property setters; the service thread applies them.
void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast);
void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table);
// Counted: the panel sleeps while more holders asked for sleep than woke it.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);

// 160 x 80 luminance bytes to the controller's packed format: the upper
// four bits of each byte survive, the left pixel of a pair in the low nibble.
void buffer_l8_to_l4(const uint8_t* in, uint8_t* out);
}
