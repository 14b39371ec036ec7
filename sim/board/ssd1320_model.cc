/*
 * Decodes the SPI bytes sent to a display controller, keeps its registers and pixel RAM, and
 * derives from them the picture on the glass and the timing of a frame-sync pin. Bytes enter at
 * on_spi_frame, which passes them to command_locked or data_locked by the level of the
 * data/command pin; a complete command takes effect in execute_locked, which may restart the
 * frame-sync events. SPI traffic, pin listeners, scheduled events and the getters share the state
 * under mu_, and the _locked methods expect it to be held. connect must come before traffic,
 * because on_spi_frame uses the stored pointers unchecked.
 */
#include "ssd1320_model.h"

#include "wiring.h"

#include <host_kernel.h>

#include <cstdio>

namespace sim {

namespace {

// Parameter bytes of each command the controller knows; -1: not a command.
int param_count(uint8_t op) {
    switch(op) {
    case 0xAE:
    case 0xAF:
    case 0xA0:
    case 0xA1:
    case 0xC0:
    case 0xC8:
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7: return 0;
    case 0xD5:
    case 0xA8:
    case 0xD3:
    case 0xA2:
    case 0xDA:
    case 0xBC:
    case 0xD9:
    case 0xDB:
    case 0xAD:
    case 0x81:
    case 0x20: return 1;
    case 0x21:
    case 0x22: return 2;
    case 0xD8: return 3;
    case 0xBE: return 15;
    default: return -1;
    }
}

} // namespace

const std::vector<ModelFault>& Ssd1320Model::faults() {
    static const std::vector<ModelFault> table = {
        {"oled-no-fr", "the back display's frame-sync (FR) line never pulses"},
    };
    return table;
}

// Returns an empty string on success and an error text for an unknown name. Stepping
// fr_generation_ turns the pulse already scheduled into a no-op, and no_fr_ keeps
// schedule_fr_locked from starting another until power_on.
std::string Ssd1320Model::inject(const std::string& name, const std::string& value) {
    (void)value;
    std::lock_guard<std::mutex> lk(mu_);
    if(name == "oled-no-fr") {
        no_fr_ = true;
        fr_generation_++;
        return "";
    }
    return "unknown fault " + name;
}

void Ssd1320Model::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    in_command_ = false;
    want_ = have_ = 0;
    display_on_ = vcc_ = false;
    clock_ = 0x10;
    mux_ = 159;
    offset_ = start_line_ = 0;
    seg_remap_ = com_reverse_ = false;
    com_pins_ = 0;
    contrast_ = 0x7F;
    precharge_ = 0x22;
    addressing_ = 0;
    entire_on_ = inverse_ = false;
    col_start_ = 0;
    col_end_ = kRamColumns - 1;
    row_start_ = 0;
    row_end_ = kRamRows - 1;
    col_ = row_ = 0;
    // Default gray table: 4, 8, 12 and so on up to 60.
    for(size_t i = 0; i < gray_.size(); i++) gray_[i] = (uint8_t)(4 * (i + 1));
    // RAM content is undefined at power-on: noise, so a missing clear shows.
    uint32_t x = 0x2545F491;
    for(auto& b : ram_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    errors_.clear();
    // version_ and fr_generation_ step on instead of going back to zero: a stored picture version
    // then differs after a power-on, and events scheduled before it no longer match.
    version_++;
    fr_pulses_ = 0;
    fr_generation_++;
    data_bytes_ = 0;
    no_fr_ = false;
}

void Ssd1320Model::connect(SpiModel* bus, GpioModel* gpio) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        bus_ = bus;
        gpio_ = gpio;
    }
    // The pointers are stored before the model is attached, because on_spi_frame and the listeners
    // below dereference them.
    bus->attach(this);
    const PinRoute cs = kWiring.oled_cs, dc = kWiring.oled_dc, vcc = kWiring.oled_vcc_en;
    // A select or data/command change while a byte is still on the wire
    // garbles it on a real controller.
    auto watch = [this](const char* what) {
        return [this, what](bool) {
            uint64_t busy = bus_->busy_until();
            if(busy > host_kernel::now_cycles()) {
                std::lock_guard<std::mutex> lk(mu_);
                error_locked(std::string(what) + " changed while a byte was on the wire");
            }
        };
    };
    gpio->add_listener(cs.port, cs.pin, watch("chip select"));
    gpio->add_listener(dc.port, dc.pin, watch("data/command"));
    gpio->add_listener(vcc.port, vcc.pin, [this](bool level) {
        std::lock_guard<std::mutex> lk(mu_);
        vcc_ = level;
        version_++;
    });
    // The pull gives the line its low level between pulses, when fr_pulse has released it.
    gpio->set_board_pull(kWiring.oled_fr.port, kWiring.oled_fr.pin, GpioModel::Pull::Down);
}

void Ssd1320Model::error_locked(const std::string& text) {
    // Keeps the first 100 errors and drops later ones, so a faulty stream cannot grow the list
    // without limit.
    if(errors_.size() < 100) errors_.push_back(text);
}

void Ssd1320Model::on_spi_frame(uint32_t frame, const SpiFormat& f, uint64_t done_at) {
    (void)done_at;
    const PinRoute cs = kWiring.oled_cs, dc = kWiring.oled_dc;
    // Chip select is active low: a high level means the byte is meant for another device.
    if(gpio_->level(cs.port, cs.pin)) return; // not selected
    bool data = gpio_->level(dc.port, dc.pin);
    std::lock_guard<std::mutex> lk(mu_);
    // The controller samples on the rising clock edge, MSB first, 8 bits:
    // SPI mode 0 or 3.
    if(f.bits != 8 || f.lsb_first || f.cpol != f.cpha || !f.master) {
        error_locked("byte in a frame format the controller cannot read");
        return;
    }
    if(data)
        data_locked((uint8_t)frame);
    else
        command_locked((uint8_t)frame);
}

// Collects one command over several calls. For 21h, 0Ah, 45h the first byte sets want_ to 2, the
// next two fill params_, and the last one runs the command. While parameters are due, a byte such
// as AEh is taken as a value, not as an opcode.
void Ssd1320Model::command_locked(uint8_t byte) {
    if(in_command_) {
        params_[have_++] = byte;
        if(have_ == want_) execute_locked();
        return;
    }
    int n = param_count(byte);
    if(n < 0) {
        char text[48];
        std::snprintf(text, sizeof text, "unknown command 0x%02X", byte);
        error_locked(text);
        return;
    }
    opcode_ = byte;
    want_ = (size_t)n;
    have_ = 0;
    in_command_ = true;
    if(n == 0) execute_locked();
}

void Ssd1320Model::execute_locked() {
    in_command_ = false;
    const uint8_t* p = params_;
    bool was_on = display_on_;
    switch(opcode_) {
    case 0xAE: display_on_ = false; break;
    case 0xAF: display_on_ = true; break;
    case 0xD5: clock_ = p[0]; break;
    case 0xA8:
        // The register holds the ratio minus one, so 15..159 stands for 16..160 lines. A refused
        // value leaves the old ratio in force.
        if(p[0] < 15 || p[0] > 159) error_locked("multiplex ratio out of range");
        else mux_ = p[0];
        break;
    case 0xD3: offset_ = (uint8_t)(p[0] % kRamRows); break;
    case 0xA2: start_line_ = (uint8_t)(p[0] % kRamRows); break;
    case 0xA0: seg_remap_ = false; break;
    case 0xA1: seg_remap_ = true; break;
    case 0xC0: com_reverse_ = false; break;
    case 0xC8: com_reverse_ = true; break;
    case 0xDA: com_pins_ = p[0]; break;
    case 0x81: contrast_ = p[0]; break;
    case 0xD9: precharge_ = p[0]; break;
    case 0xBC:
    case 0xDB:
    case 0xAD:
    case 0xD8: break; // analog settings: kept by the chip, nothing the model shows
    case 0xBE:
        for(size_t i = 0; i < 15; i++) gray_[i] = p[i];
        break;
    case 0x20:
        if(p[0] > 1) error_locked("unknown addressing mode");
        else addressing_ = p[0];
        break;
    case 0x21:
        // A bad window is refused as a whole. This check and the one for rows keep col_ and row_
        // inside the RAM, which data_locked relies on when it indexes ram_. A good window also
        // moves the write position to its start.
        if(p[0] > p[1] || p[1] >= kRamColumns) {
            error_locked("column window out of range");
        } else {
            col_start_ = col_ = p[0];
            col_end_ = p[1];
        }
        break;
    case 0x22:
        if(p[0] > p[1] || p[1] >= kRamRows) {
            error_locked("row window out of range");
        } else {
            row_start_ = row_ = p[0];
            row_end_ = p[1];
        }
        break;
    case 0xA4: entire_on_ = false; break;
    case 0xA5: entire_on_ = true; break;
    case 0xA6: inverse_ = false; break;
    case 0xA7: inverse_ = true; break;
    }
    version_++;
    // These registers enter the frame period, so the pulse train restarts with the new value.
    // Sending AFh while the display is already on leaves the running train alone.
    if(display_on_ != was_on || opcode_ == 0xD5 || opcode_ == 0xA8 || opcode_ == 0xD9) schedule_fr_locked();
}

void Ssd1320Model::data_locked(uint8_t byte) {
    // Data abandons the unfinished command, but the byte itself is still written to RAM.
    if(in_command_) {
        error_locked("data while a command waits for its parameters");
        in_command_ = false;
    }
    ram_[(size_t)row_ * kRamColumns + col_] = byte;
    data_bytes_++;
    version_++;
    // Steps one coordinate and returns true when it wrapped, which carries into the other one.
    // With columns 10..12 and rows 5..6 in horizontal addressing, the write after (12, 5) goes to
    // (10, 6), and the one after (12, 6) back to (10, 5).
    auto wrap = [](uint8_t& v, uint8_t start, uint8_t end) {
        if(v >= end) {
            v = start;
            return true;
        }
        v++;
        return false;
    };
    if(addressing_ == 0) {
        if(wrap(col_, col_start_, col_end_)) wrap(row_, row_start_, row_end_);
    } else {
        if(wrap(row_, row_start_, row_end_)) wrap(col_, col_start_, col_end_);
    }
}

// With the power-on values Fosc is 1.3 MHz, D + 1 is 1, K is 50 + 2 + 2 = 54 and the ratio is 160:
// 8640 clocks, or about 6.6 ms per frame.
uint64_t Ssd1320Model::frame_period_locked() const {
    double fosc = 1.2e6 + 0.1e6 * (clock_ >> 4);
    double d = (clock_ & 0x0F) + 1;
    double k = 50 + (precharge_ & 0x0F) + (precharge_ >> 4);
    double m = mux_ + 1;
    return (uint64_t)((double)host_kernel::kCyclesPerSecond * d * k * m / fosc);
}

uint64_t Ssd1320Model::frame_period_cycles() {
    std::lock_guard<std::mutex> lk(mu_);
    return frame_period_locked();
}

// Scheduled events are not withdrawn; each carries the generation it was made for, and fr_pulse
// ignores an outdated one. The first pulse comes a full frame period after the restart.
void Ssd1320Model::schedule_fr_locked() {
    uint64_t gen = ++fr_generation_;
    if(!display_on_ || no_fr_ || !gpio_) return;
    host_kernel::schedule_in(frame_period_locked(), [this, gen] { fr_pulse(gen); });
}

void Ssd1320Model::fr_pulse(uint64_t gen) {
    uint64_t period;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(gen != fr_generation_) return;
        fr_pulses_++;
        period = frame_period_locked();
    }
    const PinRoute fr = kWiring.oled_fr;
    gpio_->drive(fr.port, fr.pin, GpioModel::Drive::High);
    // The release carries no generation, so a pulse that has begun still ends when the display is
    // switched off in the meantime.
    host_kernel::schedule_in(kFrPulseUs * host_kernel::kCyclesPerUs,
                             [this, fr] { gpio_->drive(fr.port, fr.pin, GpioModel::Drive::Released); });
    host_kernel::schedule_in(period, [this, gen] { fr_pulse(gen); });
}

Ssd1320Model::Picture Ssd1320Model::picture() {
    std::lock_guard<std::mutex> lk(mu_);
    Picture pic;
    pic.lit = display_on_ && vcc_;
    pic.contrast = contrast_;
    pic.gray_table = gray_;
    // A dark picture still carries contrast and gray table, with all levels left at 0.
    if(!pic.lit) return pic;
    const int m = mux_ + 1;
    // A ratio of 64 gives first_com 48, so COM48..COM111 are driven and only glass rows 8..71 show
    // RAM; the others stay 0.
    const int first_com = (kRamRows - m) / 2;
    for(int y = 0; y < kHeight; y++) {
        int com = 40 + y;
        if(com < first_com || com >= first_com + m) continue; // not driven
        int scan = com_reverse_ ? kRamRows - 1 - com : com;
        int row = (scan + offset_ + start_line_) % kRamRows;
        for(int q = 0; q < kWidth; q++) {
            uint8_t byte = ram_[(size_t)row * kRamColumns + q / 2];
            uint8_t g = (q & 1) ? byte >> 4 : byte & 0x0F;
            if(inverse_) g = 15 - g;
            // Comes after the inversion, so lighting all pixels wins over it.
            if(entire_on_) g = 15;
            int x = seg_remap_ ? q : kWidth - 1 - q;
            pic.level[(size_t)y * kWidth + x] = g;
        }
    }
    return pic;
}

uint64_t Ssd1320Model::picture_version() {
    std::lock_guard<std::mutex> lk(mu_);
    return version_;
}

uint8_t Ssd1320Model::ram(int column, int row) {
    std::lock_guard<std::mutex> lk(mu_);
    return ram_[(size_t)(row % kRamRows) * kRamColumns + column % kRamColumns];
}

std::vector<std::string> Ssd1320Model::errors() {
    std::lock_guard<std::mutex> lk(mu_);
    return errors_;
}

uint64_t Ssd1320Model::fr_pulses() {
    std::lock_guard<std::mutex> lk(mu_);
    return fr_pulses_;
}

uint64_t Ssd1320Model::data_bytes() {
    std::lock_guard<std::mutex> lk(mu_);
    return data_bytes_;
}

bool Ssd1320Model::display_on() {
    std::lock_guard<std::mutex> lk(mu_);
    return display_on_;
}

bool Ssd1320Model::vcc_on() {
    std::lock_guard<std::mutex> lk(mu_);
    return vcc_;
}

} // namespace sim
