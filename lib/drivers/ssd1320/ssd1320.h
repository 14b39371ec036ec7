// SSD1320 OLED controller of the back display (160 x 80, 16 gray levels)
// on SPI bus 1, with its panel supply switch (VCC enable) and data/command
// line. Every transfer holds the bus between acquire and release.
#pragma once

#include <quor_hal/quor_hal_spi.h>

#include <cstddef>
#include <cstdint>

extern "C" {

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
// Packed frame: 80 rows of 80 bytes, two pixels a byte (left one low).
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)

// Init table entries: n <= 15 sends the next n + 1 bytes as one command
// transfer, SSD1320_TABLE_DELAY m waits m ms, SSD1320_TABLE_END ends.
#define SSD1320_TABLE_MAX_COMMAND 15
#define SSD1320_TABLE_DELAY 0xFE
#define SSD1320_TABLE_END 0xFF

typedef struct {
    uint8_t data[15]; // drive levels of gray levels 1..15
} SSD1320GrayscaleTable;

extern const uint8_t display_init_table_ssd1320[66];

// Panel supply off, lines set up, init table, cleared RAM, panel on and out
// of sleep.
void ssd1320_init(void);
// Runs an init table (format above); a malformed table is a fatal check.
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
// One command transfer: data/command low, bytes, bus released.
void ssd1320_send_command(QuorHalSpiBusHandle* handle, const uint8_t* bytes, size_t length);
void ssd1320_clear(void);
// Writes a packed frame of SSD1320_FRAME_SIZE bytes into the whole window.
void ssd1320_draw(const uint8_t* buffer);
void ssd1320_set_contrast(uint8_t value);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
void ssd1320_sleep_mode(bool sleep);
}
