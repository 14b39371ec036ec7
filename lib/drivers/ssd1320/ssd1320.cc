/*
 * Brings up the back display and sends it frames, commands and settings over SPI. The data/command
 * line tells the controller how to take the bytes, so it is set before each transfer. Single
 * commands go through ssd1320_send_command, which takes and releases the bus itself; clearing and
 * drawing hold the bus over both the window command and the pixels that follow. ssd1320_init must
 * run first, because it configures the two GPIO lines that the other calls only write.
 */
#include "ssd1320.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_spi_config.h>

namespace {

QuorHalSpiBusHandle* const bus = &quor_hal_spi_bus_handle_back_display;

// Columns 0..79 (two pixels each) and rows 0..159: the frame fills the
// window from its first row, in horizontal addressing.
constexpr uint8_t window_command[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

// SSD1320_FRAME_SIZE is 6400, so clearing takes exactly 200 pieces. A size that does not divide
// the frame would make the last piece run past its end.
constexpr size_t kClearPiece = 32;

// The line is low for commands and high for data, hence the inversion.
void set_command_mode(bool command) { quor_hal_gpio_write(&gpio_back_display_dc, !command); }

// The caller must already hold the bus and have set the data/command line.
void transmit(const uint8_t* bytes, size_t length) { quor_hal_spi_bus_tx(bus, bytes, length, 100); }

} // namespace

extern "C" {

// Each entry starts with its byte count less one: 0x01, 0xD5, 0x22 sends the two bytes 0xD5 0x22,
// and 0x0F sends 0xBE with its 15 levels. The table leaves the display off; ssd1320_init turns it
// on later.
const uint8_t display_init_table_ssd1320[66] = {
    0x00, 0xAE, // display off
    0x01, 0xD5, 0x22, // clock divider / oscillator
    0x01, 0xA8, 0x4F, // multiplex ratio: 80 rows
    0x01, 0xD3, 0x78, // display offset 120
    0x01, 0xA2, 0x00, // start line 0
    0x00, 0xA1, // segment remap
    0x00, 0xC0, // common scan direction
    0x01, 0xDA, 0x32, // common pins configuration
    0x01, 0x81, 0x27, // contrast 39
    0x01, 0xBC, 0x0C, // pre-charge voltage
    0x01, 0xD9, 0x62, // pre-charge period
    0x01, 0xDB, 0x30, // VCOMH level
    0x01, 0xAD, 0x10, // reference current selection
    0x03, 0xD8, 0xD5, 0xF0, 0x21,
    0x0F, 0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F, // gray levels
    0x01, 0x20, 0x00, // horizontal addressing
    0x00, 0xA4, // display follows RAM
    0x00, 0xA6, // normal, not inverted
    SSD1320_TABLE_END,
};

void ssd1320_send_command(QuorHalSpiBusHandle* handle, const uint8_t* bytes, size_t length) {
    quor_assert(handle);
    set_command_mode(true);
    quor_hal_spi_acquire(handle);
    quor_hal_spi_bus_tx(handle, bytes, length, 100);
    quor_hal_spi_release(handle);
}

// Walks the table by entry size, two bytes for a delay and n + 1 for a command, and checks the
// bounds before each read. Running out of bytes without an end mark is fatal.
void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    quor_assert(table);
    size_t i = 0;
    for(;;) {
        quor_check(i < length, "Init table without end");
        uint8_t head = table[i];
        if(head == SSD1320_TABLE_END) return;
        if(head == SSD1320_TABLE_DELAY) {
            quor_check(i + 1 < length, "Init table without end");
            quor_delay_ms(table[i + 1]);
            i += 2;
            continue;
        }
        // The end and delay marks are above 15 themselves, so they have to be handled before this
        // check.
        quor_check(head <= SSD1320_TABLE_MAX_COMMAND, "Invalid init table entry");
        size_t n = (size_t)head + 1;
        quor_check(i + 1 + n <= length, "Init table without end");
        ssd1320_send_command(bus, table + i + 1, n);
        i += 1 + n;
    }
}

// Sending the window command again puts the write position back at the window's start, so the
// zeros land where a frame would.
void ssd1320_clear(void) {
    static const uint8_t zeros[kClearPiece] = {};
    quor_hal_spi_acquire(bus);
    set_command_mode(true);
    transmit(window_command, sizeof window_command);
    set_command_mode(false);
    for(size_t done = 0; done < SSD1320_FRAME_SIZE; done += kClearPiece) transmit(zeros, kClearPiece);
    quor_hal_spi_release(bus);
}

void ssd1320_draw(const uint8_t* buffer) {
    quor_assert(buffer);
    quor_hal_spi_acquire(bus);
    set_command_mode(true);
    transmit(window_command, sizeof window_command);
    set_command_mode(false);
    transmit(buffer, SSD1320_FRAME_SIZE);
    quor_hal_spi_release(bus);
}

void ssd1320_set_contrast(uint8_t value) {
    const uint8_t command[] = {0x81, value};
    ssd1320_send_command(bus, command, sizeof command);
}

// Sends 0xBE and the 15 levels as one 16-byte command. Gray level 0 has no entry in the table.
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    quor_assert(table);
    uint8_t command[1 + sizeof table->data];
    command[0] = 0xBE;
    for(size_t i = 0; i < sizeof table->data; i++) command[1 + i] = table->data[i];
    ssd1320_send_command(bus, command, sizeof command);
}

void ssd1320_sleep_mode(bool sleep) {
    if(sleep) {
        quor_hal_gpio_write(&gpio_back_display_vcc_en, false);
        const uint8_t off = 0xAE;
        ssd1320_send_command(bus, &off, 1);
    } else {
        quor_hal_gpio_write(&gpio_back_display_vcc_en, true);
        const uint8_t on = 0xAF;
        ssd1320_send_command(bus, &on, 1);
    }
}

void ssd1320_init(void) {
    quor_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    quor_hal_gpio_write(&gpio_back_display_vcc_en, false);
    quor_hal_gpio_write(&gpio_back_display_dc, true);
    quor_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
    quor_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof display_init_table_ssd1320);
    // The RAM is cleared while the display is still off, so its power-up content is not shown.
    ssd1320_clear();
    quor_hal_gpio_write(&gpio_back_display_vcc_en, true);
    quor_delay_ms(5);
    // The supply is already on here; what this call adds is 0xAF, the display-on command that the
    // init table leaves out.
    ssd1320_sleep_mode(false);
    quor_delay_ms(10);
}
}
