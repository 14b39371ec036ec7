// Front display model: the 72 x 16 RGB LED matrix with its chain of nine
// LED drivers on OCTOSPI1 and its row scan (TIM2, TIM15, the row shift
// register on SPI2 fed by a timer-paced DMA list).
//
// The driver chain. The dual-line stream carries, per clock, a data bit
// (line 0) and the latch line (line 1), two bits a byte from the most
// significant pair. Data bits shift through the chain (144 bits, chip 0
// nearest); the number of clocks the latch stays high is the command,
// decoded when it falls or the transfer ends: 1 data latch (each chip
// stores its 16 bits as the gray value of the next channel, scan line by
// scan line), 3 vertical sync (the written data is shown, the drivers'
// line counter restarts after the current line), 4/6/8/10 write
// configuration register 1..4, 12/13 enable/disable output, 14 pre-active
// (required right before a configuration write or output enable/disable),
// 5/7/9/11 read-backs and 15 (self test) do nothing here; other counts are
// errors. A full set of data latches (16 channels x scan lines of register
// 1) is shown as well.
//
// The board wiring: chip c drives colour c mod 3 (0 red, 1 green, 2 blue)
// of the columns g + 24 * (c / 3) of the row group g its scan line lights;
// channel ch drives row 15 - ch for ch < 8, ch - 8 above. The drivers lose
// everything while the power line is low.
//
// The row scan. The byte the DMA moves at update event n is shifted into
// the row register during scan line n and latched at its end (the TIM2 CH2
// pulse): it selects the row group of line n + 1. Bit 5 deselects every
// row; otherwise exactly one of bits 0, 1, 6 picks bank 0, 1, 2 and bits 4,
// 3, 2 the group within it (weights 1, 2, 4). The picture the matrix shows
// is worked out from the scan table in memory at that moment; it is dark
// unless the drivers are powered and enabled, the scan timer, the row latch
// output, the gray-scale clock burst (TIM15 started by TIM2, at least 128
// pulses ending before the row latch) and the row register path are set up
// and routed.
#pragma once

#include "dma_model.h"
#include "gpio_model.h"
#include "model_fault.h"
#include "ospi_model.h"
#include "spi_model.h"
#include "timer_model.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class LedMatrixModel : public OspiDevice {
public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 16;
    static constexpr int kChips = 9;
    static constexpr int kChannels = 16;
    static constexpr int kMaxLines = 32;

    struct Picture {
        bool lit = false; // drivers powered and enabled, scan running
        std::string dark_reason; // why not, when not
        // Gray value (PWM duty, 0..65535) per LED: [y][x][0 red, 1 green, 2 blue].
        std::array<std::array<std::array<uint16_t, 3>, kWidth>, kHeight> pwm{};
        // Relative drive current per colour from the drivers' gain settings.
        std::array<float, 3> current{};
    };

    static const std::vector<ModelFault>& faults();
    std::string inject(const std::string& name, const std::string& value);

    void power_on();
    void connect(GpioModel* gpio, DmaModel* dma, TimerModel* scan, TimerModel* gsclk, SpiModel* rows);

    void on_ospi_bytes(const uint8_t* data, size_t size, uint8_t lines, bool transfer_end) override;

    // ---- board side ------------------------------------------------------------
    Picture picture();
    uint64_t picture_version();
    uint16_t config(int reg, int chip); // register 1..4
    bool output_enabled();
    bool powered();
    uint64_t frames_shown();
    uint64_t vsyncs();
    uint64_t data_latches();
    std::vector<std::string> errors();

private:
    void command_locked(uint32_t cycles);
    uint16_t chip_word_locked(int chip) const;
    void show_locked();
    void lose_power_locked();
    void error_locked(const std::string& text);
    std::string scan_problem();

    std::mutex mu_;
    GpioModel* gpio_ = nullptr;
    DmaModel* dma_ = nullptr;
    TimerModel* scan_ = nullptr;
    TimerModel* gsclk_ = nullptr;
    SpiModel* rows_ = nullptr;

    bool powered_ = false;
    std::array<uint8_t, 256> chain_{}; // the shift chain as a ring of bits
    uint32_t head_ = 0;
    uint32_t latch_run_ = 0;
    bool preactive_ = false;
    bool output_ = false;
    std::array<std::array<uint16_t, kChips>, 5> cfg_{}; // [register][chip]
    using Frame = std::array<std::array<std::array<uint16_t, kChannels>, kChips>, kMaxLines>;
    Frame written_{}; // [line][chip][channel]
    Frame shown_{};
    uint32_t latch_position_ = 0;
    uint64_t vsync_line_ = 0; // scan line (update count) at the last vertical sync
    uint64_t version_ = 0;
    uint64_t frames_ = 0;
    uint64_t vsyncs_ = 0;
    uint64_t latches_ = 0;
    std::vector<std::string> errors_;
    int dead_chip_ = -1; // fault
};

} // namespace sim
