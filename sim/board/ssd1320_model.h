// Back display model: an SSD1320 OLED controller on SPI1 with a 160 x 80
// glass, its data/command line, chip select, panel supply switch (VCC
// enable) and frame-sync output (FR).
//
// The controller decodes the byte stream: with D/C low, commands and their
// parameters (the commands below; an unknown one is recorded as an error);
// with D/C high, data into the 4-bit GDDRAM (80 column addresses of two
// pixels by 160 rows) at the window set by 21h/22h, in horizontal or
// vertical addressing. Its RAM holds noise after power-on until written.
//
// How the glass shows the RAM (the board's panel wiring):
// - the glass's rows 0..79 sit on COM40..COM119; with a multiplex ratio m
//   the controller drives the m COM lines centred on the die;
// - COM c shows RAM row (c + display offset + start line) mod 160, or with
//   the common scan reversed (C8h) the row of COM 159 - c;
// - segment q = 2 * column + nibble (low nibble first); the glass has SEG0
//   at its right edge, so x = 159 - q, or x = q with the segment remap A1h;
// - a pixel's gray level is its nibble (A7h inverts it, A5h lights all);
//   the glass is dark while the display is off (AEh) or VCC is off.
//
// FR: one short high pulse per frame while the display is on, at
// f = Fosc / ((D + 1) * K * m) with Fosc = 1.2 MHz + 0.1 MHz * F (D5h: F the
// high nibble, D the low one) and K = 50 + the two pre-charge phases (D9h):
// about 100 Hz with the firmware's settings.
#pragma once

#include "gpio_model.h"
#include "model_fault.h"
#include "spi_model.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Ssd1320Model : public SpiDevice {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 80;
    static constexpr int kRamColumns = 80; // bytes per RAM row
    static constexpr int kRamRows = 160;
    static constexpr uint64_t kFrPulseUs = 10;

    struct Picture {
        bool lit = false; // display on and panel supply on
        uint8_t contrast = 0;
        std::array<uint8_t, 15> gray_table{};
        // Gray level 0..15 of each pixel as the glass shows it, row-major.
        std::array<uint8_t, kWidth * kHeight> level{};
    };

    static const std::vector<ModelFault>& faults();
    std::string inject(const std::string& name, const std::string& value);

    void power_on();
    // Attaches to the bus and the pins of the board wiring (after the GPIO
    // model's power-on, which drops listeners).
    void connect(SpiModel* bus, GpioModel* gpio);

    void on_spi_frame(uint32_t frame, const SpiFormat& format, uint64_t done_at) override;

    // ---- board side ------------------------------------------------------------
    Picture picture();
    // Moves whenever something the picture depends on may have changed.
    uint64_t picture_version();
    // RAM byte at (column address, row).
    uint8_t ram(int column, int row);
    std::vector<std::string> errors();
    uint64_t fr_pulses();
    uint64_t frame_period_cycles();
    uint64_t data_bytes(); // GDDRAM writes since power-on
    bool display_on();
    bool vcc_on();

private:
    void command_locked(uint8_t byte);
    void execute_locked();
    void data_locked(uint8_t byte);
    void error_locked(const std::string& text);
    void schedule_fr_locked();
    uint64_t frame_period_locked() const;
    void fr_pulse(uint64_t generation);

    std::mutex mu_;
    SpiModel* bus_ = nullptr;
    GpioModel* gpio_ = nullptr;

    // Command decoder.
    uint8_t opcode_ = 0;
    uint8_t params_[16] = {};
    size_t want_ = 0, have_ = 0;
    bool in_command_ = false;

    // Registers.
    bool display_on_ = false;
    bool vcc_ = false;
    uint8_t clock_ = 0x10;
    uint8_t mux_ = 159; // ratio - 1
    uint8_t offset_ = 0;
    uint8_t start_line_ = 0;
    bool seg_remap_ = false;
    bool com_reverse_ = false;
    uint8_t com_pins_ = 0;
    uint8_t contrast_ = 0x7F;
    uint8_t precharge_ = 0x22;
    uint8_t addressing_ = 0; // 0 horizontal, 1 vertical
    bool entire_on_ = false;
    bool inverse_ = false;
    uint8_t col_start_ = 0, col_end_ = kRamColumns - 1;
    uint8_t row_start_ = 0, row_end_ = kRamRows - 1;
    uint8_t col_ = 0, row_ = 0;
    std::array<uint8_t, 15> gray_{};
    std::array<uint8_t, kRamColumns * kRamRows> ram_{};

    std::vector<std::string> errors_;
    uint64_t version_ = 0;
    uint64_t fr_pulses_ = 0;
    uint64_t fr_generation_ = 0;
    uint64_t data_bytes_ = 0;
    bool no_fr_ = false; // fault
};

} // namespace sim
