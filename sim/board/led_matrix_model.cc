/*
 * Decodes the LED driver stream into configuration and gray frames, and works out on request what
 * the matrix shows. on_ospi_bytes() shifts data bits into a ring and counts latch clocks; when the
 * latch falls, command_locked() acts on the count and may copy the written frame to the shown one.
 * picture() combines that frame with the row bytes the DMA paced out, after scan_problem() has
 * checked timers, pins and SPI. The model's own state is guarded by mu_. connect() has to come
 * before picture(), which uses the attached models.
 */
#include "led_matrix_model.h"

#include "board.h"
#include "wiring.h"

#include <host_kernel.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Row group of a row register byte; -1 for none.
int row_group(uint8_t b) {
    // Example: 0x12 has bank bit 1 and address bit 4 set, giving 1 * 8 + 1 = 9. 0x03 names two
    // banks and gives -1.
    if(b & 0x20) return -1;
    int bank = -1, banks = 0;
    if(b & 0x01) bank = 0, banks++;
    if(b & 0x02) bank = 1, banks++;
    if(b & 0x40) bank = 2, banks++;
    if(banks != 1) return -1;
    int addr = ((b >> 4) & 1) | (((b >> 3) & 1) << 1) | (((b >> 2) & 1) << 2);
    return bank * 8 + addr;
}

} // namespace

const std::vector<ModelFault>& LedMatrixModel::faults() {
    static const std::vector<ModelFault> table = {
        {"led-dead-chip=N", "LED driver N (0..8) of the front matrix stores no gray data"},
    };
    return table;
}

std::string LedMatrixModel::inject(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lk(mu_);
    if(name == "led-dead-chip") {
        char* end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        // An empty value would parse as 0 with nothing left over, so it needs its own test; *end
        // catches trailing text such as "3x".
        if(value.empty() || *end || n < 0 || n >= kChips) return "led-dead-chip needs a chip number 0..8";
        dead_chip_ = (int)n;
        return "";
    }
    return "unknown fault " + name;
}

// Also removes an injected fault, so inject() has to come afterwards. powered_ stays false until
// connect() reads the line or the listener reports a change.
void LedMatrixModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    powered_ = false;
    lose_power_locked();
    errors_.clear();
    frames_ = vsyncs_ = latches_ = 0;
    dead_chip_ = -1;
    version_++;
}

// Counters, errors and the injected fault survive. version_ moves on so that a cached picture is
// seen as stale.
void LedMatrixModel::lose_power_locked() {
    chain_.fill(0);
    head_ = 0;
    latch_run_ = 0;
    preactive_ = false;
    output_ = false;
    for(auto& r : cfg_) r.fill(0);
    written_ = Frame{};
    shown_ = Frame{};
    latch_position_ = 0;
    vsync_line_ = 0;
    version_++;
}

void LedMatrixModel::connect(GpioModel* gpio, DmaModel* dma, TimerModel* scan, TimerModel* gsclk, SpiModel* rows) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        gpio_ = gpio;
        dma_ = dma;
        scan_ = scan;
        gsclk_ = gsclk;
        rows_ = rows;
    }
    // From here mu_ is free: a level change calls listeners on the spot, and the one added below
    // takes mu_.
    const PinRoute p = kWiring.led_power;
    // The line is pulled up on the board; the drivers run while it is high.
    gpio->set_board_pull(p.port, p.pin, GpioModel::Pull::Up);
    // The listener reports only changes, so the starting level has to be read here.
    bool level = gpio->level(p.port, p.pin);
    {
        std::lock_guard<std::mutex> lk(mu_);
        powered_ = level;
    }
    gpio->add_listener(p.port, p.pin, [this](bool level) {
        std::lock_guard<std::mutex> lk(mu_);
        if(level == powered_) return;
        powered_ = level;
        lose_power_locked();
    });
}

void LedMatrixModel::error_locked(const std::string& text) {
    // Keeps the first 100 messages, so a broken stream cannot grow the list without limit.
    if(errors_.size() < 100) errors_.push_back(text);
}

uint16_t LedMatrixModel::chip_word_locked(int chip) const {
    // The newest 16 bits are chip 0's, the 16 before them chip 1's, ...
    uint16_t w = 0;
    // With head_ at 144, chip 1 ends at 128 and takes bits 112 to 127, the oldest as its top bit.
    // The 256-cell ring holds all 144 chain bits, and the mask keeps indices right when the
    // unsigned arithmetic wraps.
    uint32_t end = head_ - 16 * (uint32_t)chip;
    for(uint32_t i = 16; i > 0; i--) w = (uint16_t)((w << 1) | chain_[(end - i) & 0xFF]);
    return w;
}

void LedMatrixModel::show_locked() {
    shown_ = written_;
    frames_++;
    version_++;
}

void LedMatrixModel::command_locked(uint32_t n) {
    bool was_preactive = preactive_;
    // Pre-active covers just the next command, whichever that is.
    preactive_ = false;
    auto needs_preactive = [&](const char* what) {
        if(!was_preactive) error_locked(std::string(what) + " without pre-active");
        return was_preactive;
    };
    switch(n) {
    case 1: { // data latch
        // Chip 0 speaks for the whole chain: a field value of 23 means 24 lines, so 384 latches
        // fill a frame.
        uint32_t lines = ((cfg_[1][0] >> 8) & 0x1F) + 1u;
        uint32_t line = latch_position_ / kChannels, ch = latch_position_ % kChannels;
        if(line < kMaxLines)
            for(int c = 0; c < kChips; c++)
                if(c != dead_chip_) written_[line][c][ch] = chip_word_locked(c);
        latches_++;
        // The test is >= because a configuration write may lower the line count in the middle of a
        // frame.
        if(++latch_position_ >= lines * kChannels) {
            latch_position_ = 0;
            show_locked();
        }
        break;
    }
    case 3: // vertical sync
        latch_position_ = 0;
        vsyncs_++;
        // picture() counts driver lines from this update number. written_ is not cleared, so cells
        // not rewritten keep their gray values in the next frame.
        vsync_line_ = scan_ ? scan_->updates_until(host_kernel::now_cycles()) : 0;
        show_locked();
        break;
    case 2:
    case 4:
    case 6:
    case 8:
    case 10: {
        if(!needs_preactive("configuration write")) break;
        // Counts 4, 6, 8 and 10 give registers 1, 2, 3 and 4.
        int reg = n == 2 ? 0 : (int)n / 2 - 1; // register 0 stands for the debug one
        for(int c = 0; c < kChips; c++) cfg_[reg][c] = chip_word_locked(c);
        version_++;
        break;
    }
    case 12:
    case 13:
        if(!needs_preactive(n == 12 ? "output enable" : "output disable")) break;
        output_ = n == 12;
        version_++;
        break;
    case 14: preactive_ = true; break;
    case 5:
    case 7:
    case 9:
    case 11:
    case 15: break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "latch held for %u clocks", n);
        error_locked(text);
    }
    }
}

void LedMatrixModel::on_ospi_bytes(const uint8_t* data, size_t size, uint8_t lines, bool transfer_end) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!powered_) return;
    if(lines != 2) {
        error_locked("stream not in dual-line mode");
        return;
    }
    for(size_t i = 0; i < size; i++) {
        uint8_t b = data[i];
        for(int pair = 3; pair >= 0; pair--) {
            bool latch = (b >> (2 * pair + 1)) & 1;
            uint8_t bit = (b >> (2 * pair)) & 1;
            // The chip acts on the falling latch before the next bit shifts.
            if(!latch && latch_run_) {
                // The byte 0xC0 latches its first bit; the second pair has the latch low, so the
                // command runs here, while that first bit is still the newest in the chain.
                command_locked(latch_run_);
                latch_run_ = 0;
            }
            chain_[head_++ & 0xFF] = bit;
            if(latch) latch_run_++;
        }
    }
    // The end of a transfer counts as a falling latch. Otherwise the run carries into the next
    // call, so a latch may span two pieces of one transfer.
    if(transfer_end && latch_run_) {
        command_locked(latch_run_);
        latch_run_ = 0;
    }
}

// Returns the first obstacle found, or an empty string when the rows scan. It takes no lock of its
// own, and picture() calls it with mu_ released.
std::string LedMatrixModel::scan_problem() {
    TimerModel::Settings s = scan_->settings(), g = gsclk_->settings();
    if(!s.enabled) return "scan timer stopped";
    if(!Board::get().routed(kWiring.row_latch)) return "row latch pin not routed";
    const TimerModel::Channel& latch = s.channel[1];
    // With period 99 and compare 96 the pulse covers the last 4 ticks. A compare of 100 would
    // leave none.
    uint32_t latch_ticks = s.period + 1 - latch.compare;
    if(!latch.output || latch.mode != TimerModel::kPwm2 || latch.compare > s.period || latch_ticks == 0)
        return "no row latch pulse at the end of each line";
    if(!Board::get().routed(kWiring.gsclk)) return "gray-scale clock pin not routed";
    if(g.slave_of != scan_->number() || !s.master_update || !g.one_pulse || !g.channel[0].output ||
       g.channel[0].mode == TimerModel::kFrozen)
        return "no gray-scale clock burst per line";
    uint64_t pulses = g.repetition + 1;
    // Both times are turned into simulated cycles because the two timers may tick at different
    // rates.
    uint64_t burst = gsclk_->tick_cycles() * (g.period + 1) * pulses;
    uint64_t before_latch = scan_->tick_cycles() * latch.compare;
    if(pulses < 128 || burst > before_latch) return "gray-scale clock burst does not fit the line";
    SpiFormat f = rows_->format();
    if(!rows_->enabled() || !rows_->started() || !rows_->tx_dma() || !f.master || f.bits != 8 || !rows_->pins_routed())
        return "row shift register not fed";
    DmaModel::ChannelView v;
    if(!dma_->view(DmaModel::kRequestTim2Update, &v) || v.target != DmaModel::kTargetSpi2 || !s.update_dma)
        return "no scan table DMA";
    return "";
}

LedMatrixModel::Picture LedMatrixModel::picture() {
    Picture pic;
    std::string problem;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(!powered_) {
            pic.dark_reason = "drivers unpowered";
            return pic;
        }
        if(!output_) {
            pic.dark_reason = "driver output disabled";
            return pic;
        }
    }
    problem = scan_problem();
    if(!problem.empty()) {
        pic.dark_reason = problem;
        return pic;
    }
    uint64_t start = dma_->paced_start(DmaModel::kRequestTim2Update);
    std::lock_guard<std::mutex> lk(mu_);
    uint32_t lines = ((cfg_[1][0] >> 8) & 0x1F) + 1u;
    // Chips 0 to 2 stand for red, green and blue on the whole panel. A gain of 255 gives 1.0 with
    // bit 9 set and 0.25 without.
    for(int c = 0; c < 3; c++) {
        uint16_t cfg2 = cfg_[2][c];
        uint32_t gain = (cfg2 >> 1) & 0xFF;
        bool full = (cfg2 >> 9) & 1;
        pic.current[c] = (float)gain / 255.0f * (full ? 1.0f : 0.25f);
    }
    pic.lit = true;
    for(uint32_t d = 0; d < lines && d < (uint32_t)kMaxLines; d++) {
        // Driver line d is shown during scan line vsync_line_ + 1 + d (mod
        // lines); its row byte went out one update earlier.
        uint64_t line = vsync_line_ + 1 + d;
        // 0x20 deselects every row, so a line without a scan byte stays dark.
        uint8_t row = 0x20;
        if(line >= start + 1 && !dma_->paced_byte(DmaModel::kRequestTim2Update, line - 1 - start, &row)) row = 0x20;
        int group = row_group(row);
        if(group < 0 || group >= 24) continue;
        for(int c = 0; c < kChips; c++) {
            // Chip 4 in group 5 is green at x = 5 + 24 = 29.
            int colour = c % 3, x = group + 24 * (c / 3);
            for(int ch = 0; ch < kChannels; ch++) {
                // Channels 0 to 7 run from row 15 up to row 8, channels 8 to 15 from row 0 down to
                // row 7.
                int y = ch < 8 ? 15 - ch : ch - 8;
                // If two lines select the same group, the later line's values replace the earlier
                // ones.
                pic.pwm[y][x][colour] = shown_[d][c][ch];
            }
        }
    }
    return pic;
}

// Moves with power, configuration, output and shown frames. Changes to the timers or the scan
// table do not count here.
uint64_t LedMatrixModel::picture_version() {
    std::lock_guard<std::mutex> lk(mu_);
    return version_;
}

uint16_t LedMatrixModel::config(int reg, int chip) {
    std::lock_guard<std::mutex> lk(mu_);
    // Register 0 is readable too; an index out of range gives 0.
    return reg >= 0 && reg <= 4 && chip >= 0 && chip < kChips ? cfg_[reg][chip] : 0;
}

bool LedMatrixModel::output_enabled() {
    std::lock_guard<std::mutex> lk(mu_);
    return output_;
}

bool LedMatrixModel::powered() {
    std::lock_guard<std::mutex> lk(mu_);
    return powered_;
}

uint64_t LedMatrixModel::frames_shown() {
    std::lock_guard<std::mutex> lk(mu_);
    return frames_;
}

uint64_t LedMatrixModel::vsyncs() {
    std::lock_guard<std::mutex> lk(mu_);
    return vsyncs_;
}

uint64_t LedMatrixModel::data_latches() {
    std::lock_guard<std::mutex> lk(mu_);
    return latches_;
}

std::vector<std::string> LedMatrixModel::errors() {
    std::lock_guard<std::mutex> lk(mu_);
    return errors_;
}

} // namespace sim
