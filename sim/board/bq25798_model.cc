/*
 * Simulates a battery charger as a register table on an I2C bus, with a power calculation behind
 * it that reads the battery and USB models. Bus traffic, a load change, the supply or a cut-off
 * event leads to update_locked(), which works out the currents, hands the cell its new one,
 * refreshes the status registers and raises flags and the interrupt. Each update also re-plans the
 * moment the cell would run flat. The mutex mu_ guards the state, functions ending in _locked
 * expect it held, and cutting the board's power is left to device events that run without it.
 * power_on() must come first, since it supplies the wiring.
 */
#include "bq25798_model.h"

#include "board.h"

#include <host_kernel.h>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// One kernel tick is taken as one millisecond.
constexpr uint64_t kMs = host_kernel::kCyclesPerTick;
constexpr uint64_t kUs = host_kernel::kCyclesPerUs;

// Registers the model gives meaning to.
enum : uint8_t {
    // For a 16-bit value the name gives the address of the high byte; the low byte follows at the
    // next address.
    kRegVreg = 0x01, // 16-bit, 10 mV
    kRegIchg = 0x03, // 16-bit, 10 mA
    kRegIindpm = 0x06, // 16-bit, 10 mA
    kRegTermination = 0x09, // REG_RST bit 6, ITERM bits 4..0 (40 mA)
    kRegControl0 = 0x0F, // EN_CHG bit 5, EN_HIZ bit 2
    kRegControl1 = 0x10, // WD_RST bit 3
    kRegControl2 = 0x11, // SDRV_CTRL bits 2..1, SDRV_DLY bit 0
    kRegStatus0 = 0x1B, // .. 0x1F
    kRegFault0 = 0x20,
    kRegFlag0 = 0x22, // .. 0x27
    kRegMask0 = 0x28, // .. 0x2D
    kRegAdcControl = 0x2E, // ADC_EN bit 7
    kRegIbus = 0x31,
    kRegIbat = 0x33,
    kRegVbus = 0x35,
    kRegVac1 = 0x37,
    kRegVac2 = 0x39,
    kRegVbat = 0x3B,
    kRegVsys = 0x3D,
    kRegTs = 0x3F,
    kRegTdie = 0x41,
    kRegPartInfo = 0x48,
};

// These go into bits 7..5 of the second status register, so a value must fit three bits.
enum : uint8_t {
    kChgNot = 0,
    kChgTrickle = 1,
    kChgPre = 2,
    kChgFast = 3,
    kChgTaper = 4,
    kChgDone = 7,
};

// The thresholds and currents from here on are fixed. Writing the minimal system voltage,
// pre-charge or re-charge registers changes what reads back, not how the model charges.
constexpr uint32_t kVbusPresentMv = 3400;
constexpr uint32_t kVsysMinMv = 3500;
constexpr double kEfficiency = 0.9;
constexpr uint32_t kTrickleBelowMv = 2200;
constexpr uint32_t kPrechargeBelowMv = 3000;
constexpr int32_t kTrickleMa = 100;
constexpr int32_t kPrechargeMa = 240;
constexpr uint32_t kRechargeDropMv = 100;
constexpr uint64_t kInterruptPulseUs = 256;
constexpr uint64_t kSwitchDelayMs = 10000;

} // namespace

// The write hooks run inside i2c_write(), with mu_ already held, so they may call only _locked
// functions; locking again would deadlock.
void Bq25798Model::build_table() {
    // {address, reset, writable, write-1-to-clear, read-clear, read hook, write hook}
    std::vector<RegisterSpec> t = {
        {0x00, 0x0C, 0x3F}, // minimal system voltage
        {kRegVreg, 0x01, 0x07},
        {kRegVreg + 1, 0xA4, 0xFF}, // 4200 mV
        {kRegIchg, 0x00, 0x01},
        {kRegIchg + 1, 0x64, 0xFF}, // 1000 mA
        {0x05, 0x24, 0xFF}, // input voltage limit 3.6 V
        {kRegIindpm, 0x01, 0x01},
        {kRegIindpm + 1, 0x2C, 0xFF}, // 3000 mA
        {0x08, 0xC3, 0xFF}, // pre-charge control
        {kRegTermination, 0x05, 0x5F, 0, 0, nullptr,
         [this](uint8_t, uint8_t after) {
             // REG_RST puts the whole table back, this register included, so the bit reads 0
             // afterwards. Forgetting the last status makes the next update take a fresh baseline,
             // so the charge restarting after "done" raises no flag.
             if(after & 0x40) {
                 resets_++;
                 regs_.reset();
                 done_ = false;
                 status_known_ = false;
             }
         }},
        {0x0A, 0x23, 0xFF}, // re-charge control
        {0x0B, 0x0D, 0x07},
        {0x0C, 0xC4, 0xFF}, // OTG voltage
        {0x0D, 0x4B, 0x7F}, // OTG current
        {0x0E, 0x3D, 0xFF}, // timer control
        {kRegControl0, 0xA2, 0xFF},
        {kRegControl1, 0x85, 0xFF, 0, 0, nullptr,
         [this](uint8_t, uint8_t after) {
             if(after & 0x08) regs_.poke(kRegControl1, after & (uint8_t)~0x08); // WD_RST clears itself
         }},
        {kRegControl2, 0x40, 0xFF, 0, 0, nullptr,
         [this](uint8_t, uint8_t after) {
             // SDRV_DLY set means no delay. Writing 0x43 gives mode 1 at once (shutdown), while
             // 0x06 gives mode 3 after ten seconds (system reset).
             uint8_t mode = (after >> 1) & 3;
             if(mode) power_switch_locked(mode, !(after & 1));
         }},
        {0x12, 0x00, 0xFF}, // charger control 3
        {0x13, 0x00, 0xFF}, // charger control 4
        {0x14, 0x16, 0xFF}, // charger control 5
        {0x15, 0xAA, 0xFF}, // MPPT control
        {0x16, 0xC0, 0xFF}, // temperature control
        {0x17, 0x7A, 0xFF}, // NTC control 0
        {0x18, 0x54, 0xFF}, // NTC control 1
        {0x19, 0x00, 0x00},
        {0x1A, 0x00, 0x00}, // ICO current limit
        {kRegStatus0, 0, 0},
        {kRegStatus0 + 1, 0, 0},
        {kRegStatus0 + 2, 0, 0},
        {kRegStatus0 + 3, 0, 0},
        {kRegStatus0 + 4, 0, 0},
        {kRegFault0, 0, 0},
        {kRegFault0 + 1, 0, 0},
        {kRegFlag0, 0, 0, 0, 0xFF},
        {kRegFlag0 + 1, 0, 0, 0, 0xFF},
        {kRegFlag0 + 2, 0, 0, 0, 0xFF},
        {kRegFlag0 + 3, 0, 0, 0, 0xFF},
        {kRegFlag0 + 4, 0, 0, 0, 0xFF},
        {kRegFlag0 + 5, 0, 0, 0, 0xFF},
        {kRegMask0, 0, 0xFF},
        {kRegMask0 + 1, 0, 0xFF},
        {kRegMask0 + 2, 0, 0xFF},
        {kRegMask0 + 3, 0, 0xFF},
        {kRegMask0 + 4, 0, 0xFF},
        {kRegMask0 + 5, 0, 0xFF},
        {kRegAdcControl, 0x30, 0xFF},
        {0x2F, 0x00, 0xFF}, // ADC function disable 0
        {0x30, 0x00, 0xFF}, // ADC function disable 1
        {kRegPartInfo, 0x19, 0, 0, 0,
         [this](uint8_t stored) { return (uint8_t)((stored & 0xC7) | (part_number_ & 7) << 3); }},
    };
    // ADC results: 16-bit, high byte first, read-only.
    for(uint8_t a = kRegIbus; a < 0x47; a++) t.push_back({a, 0, 0});
    // The part information hook replaces bits 5..3 at each read, so a part number injected later
    // still shows: 3 reads as 0x19, 5 as 0x29.
    regs_.set_table(std::move(t));
}

// Fault settings and the load return to their defaults here, so faults have to be injected after
// power-on. No update runs yet; the currents stay zero until the first one.
void Bq25798Model::power_on(const Wiring& wiring) {
    std::lock_guard<std::mutex> lk(mu_);
    w_ = wiring;
    build_table();
    absent_ = false;
    silent_at_ = kNever;
    part_number_ = 3;
    load_ma_ = 250;
    vbus_ok_ = done_ = false;
    chg_stat_ = 0;
    ibat_ = ibus_ = 0;
    // With no known status the first update only records a baseline, so the state found at
    // power-on raises no flags and no interrupt.
    status_known_ = false;
    pending_switch_ = 0;
    // A cut-off event planned earlier compares its number with this one and does nothing if they
    // differ.
    generation_++;
    cutoff_event_ = 0;
    pulses_ = resets_ = 0;
    switch_done_ = 0;
    w_.gpio->set_board_pull(w_.int_port, w_.int_pin, GpioModel::Pull::Up);
    w_.gpio->drive(w_.int_port, w_.int_pin, GpioModel::Drive::Released);
}

void Bq25798Model::set_system_load_ma(uint32_t ma) {
    {
        // The inner scope releases the mutex before update() takes it again; std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> lk(mu_);
        load_ma_ = ma;
    }
    update();
}

uint32_t Bq25798Model::system_load_ma() {
    std::lock_guard<std::mutex> lk(mu_);
    return load_ma_;
}

void Bq25798Model::set_absent(bool absent) {
    std::lock_guard<std::mutex> lk(mu_);
    absent_ = absent;
}

void Bq25798Model::go_silent_at(uint64_t cycles) {
    std::lock_guard<std::mutex> lk(mu_);
    silent_at_ = cycles;
}

void Bq25798Model::set_part_number(uint8_t pn) {
    std::lock_guard<std::mutex> lk(mu_);
    part_number_ = pn;
}

// The given moment itself counts as silent, so go_silent_at(0) silences the device immediately.
bool Bq25798Model::silent_locked() { return absent_ || host_kernel::now_cycles() >= silent_at_; }

// ---- bus ------------------------------------------------------------------------------

bool Bq25798Model::i2c_start(bool read) {
    std::lock_guard<std::mutex> lk(mu_);
    if(silent_locked()) return false;
    // The order matters: the ADC results are computed from the currents and VBUS state this update
    // leaves. Refreshing them only at a start keeps both bytes of a 16-bit result from the same
    // moment during one read.
    update_locked();
    if(regs_.peek(kRegAdcControl) & 0x80) refresh_adc_locked();
    return bus_side_.i2c_start(read);
}

bool Bq25798Model::i2c_write(uint8_t byte) {
    std::lock_guard<std::mutex> lk(mu_);
    if(silent_locked()) return false;
    bool ack = bus_side_.i2c_write(byte);
    // A written limit or switch changes what flows at once.
    update_locked();
    return ack;
}

uint8_t Bq25798Model::i2c_read() {
    std::lock_guard<std::mutex> lk(mu_);
    // Reads as a bus nobody pulls low.
    if(silent_locked()) return 0xFF;
    return bus_side_.i2c_read();
}

void Bq25798Model::i2c_stop() {
    std::lock_guard<std::mutex> lk(mu_);
    bus_side_.i2c_stop();
}

// ---- behaviour ------------------------------------------------------------------------

void Bq25798Model::update() {
    std::lock_guard<std::mutex> lk(mu_);
    update_locked();
}

void Bq25798Model::update_locked() {
    // Before power_on() there is no battery wired, and nothing to work out.
    if(!w_.battery) return;
    uint64_t now = host_kernel::now_cycles();
    BatteryModel& bat = *w_.battery;
    // The battery is brought to the present before its voltage is read; the new current is set
    // further down for the same moment.
    bat.advance(now);

    uint32_t vbus = w_.usb->vbus_mv();
    vbus_ok_ = w_.usb->plugged() && vbus >= kVbusPresentMv;
    uint8_t c0 = regs_.peek(kRegControl0);
    bool hiz = c0 & 0x04;
    bool en_chg = c0 & 0x20;
    bool present = bat.present();
    uint32_t vreg = (regs_.peek16(kRegVreg) & 0x7FF) * 10U;
    int32_t ichg = (int32_t)(regs_.peek16(kRegIchg) & 0x1FF) * 10;
    // A limit programmed below 100 mA counts as 100 mA.
    uint32_t iindpm = std::max<uint32_t>((regs_.peek16(kRegIindpm) & 0x1FF) * 10U, 100);
    int32_t iterm = (int32_t)(regs_.peek(kRegTermination) & 0x1F) * 40;
    uint32_t ocv = present ? bat.open_circuit_mv() : 0;
    bool input_limited = false;

    int32_t ibat = 0;
    int32_t ibus = 0;
    uint8_t chg = kChgNot;
    // Without VBUS, or with the input switched to high impedance, the cell carries the full load.
    // Negative current means discharge.
    if(!vbus_ok_ || hiz) {
        ibat = present ? -(int32_t)load_ma_ : 0;
    } else {
        uint32_t input_ma = std::min(iindpm, w_.usb->current_limit_ma());
        // Power budget, with 5 V at 500 mA, a 3700 mV cell and a 250 mA load: 2250 mW come in
        // after losses, the system takes 925 mW, and the remaining 1325 mW can give the cell 358
        // mA.
        double p_avail = vbus * (double)input_ma * kEfficiency / 1000.0; // mW
        double vsys = std::max<double>(kVsysMinMv, ocv);
        double p_sys = vsys * load_ma_ / 1000.0;
        // An absent cell has an open-circuit voltage of 0; the floor of 2500 mV keeps the division
        // below defined.
        double v_cell = std::max<double>(ocv, 2500);
        int32_t surplus = (int32_t)std::floor((p_avail - p_sys) * 1000.0 / v_cell);
        int32_t target = 0;
        if(present && en_chg) {
            // Hysteresis: with a 4200 mV charge voltage, charging resumes only once the cell is
            // below 4100 mV, not as soon as it relaxes a little after the charge ends.
            if(done_ && ocv + kRechargeDropMv < vreg) done_ = false;
            if(!done_) {
                if(ocv < kTrickleBelowMv) {
                    chg = kChgTrickle;
                    target = kTrickleMa;
                } else if(ocv < kPrechargeBelowMv) {
                    chg = kChgPre;
                    target = kPrechargeMa;
                } else {
                    chg = kChgFast;
                    target = ichg;
                    // Near the charge voltage the current that would bring the terminal up to it
                    // falls below the programmed one, and from then on it sets the target.
                    int32_t cv = bat.current_for_terminal_mv(vreg);
                    if(cv < target) {
                        chg = kChgTaper;
                        target = cv;
                    }
                    // Termination looks at the taper target and not at the current really flowing,
                    // so a weak supply that starves the cell does not end the charge. Nor does a
                    // fast-charge current programmed below the termination current.
                    if((chg == kChgTaper && target < iterm) || bat.full()) done_ = true;
                }
            }
            // Tested again, not as an else, so that the pass which finishes the charge already
            // reports done and stops the current.
            if(done_) {
                chg = kChgDone;
                target = 0;
            }
        } else if(done_) {
            chg = kChgDone;
        }
        // The surplus may be negative: with only 100 mA at 5 V in the example above it is -129 mA,
        // and the cell makes up what the supply cannot give.
        ibat = present ? std::min(target, surplus) : 0;
        input_limited = present && target > surplus;
        double p_cell = std::max(ibat, 0) * v_cell / 1000.0;
        // Back from power to input current: 358 mA into the 3700 mV cell plus the 925 mW load
        // gives 500 mA at 5 V. A discharging cell adds nothing here, and the cap holds the result
        // at the input limit. VBUS is at least kVbusPresentMv in this branch, so the divisor is
        // not zero.
        ibus = (int32_t)std::lround((p_sys + p_cell) * 1000.0 / (vbus * kEfficiency));
        ibus = std::min<int32_t>(ibus, (int32_t)input_ma);
    }
    chg_stat_ = chg;
    ibat_ = ibat;
    ibus_ = ibus;
    bat.set_current(now, ibat);

    // Status registers and the flags of what changed.
    uint8_t s[5] = {};
    s[0] = (uint8_t)((vbus_ok_ ? 0x03 : 0) | (vbus_ok_ && !hiz ? 0x08 : 0) | (input_limited ? 0x80 : 0));
    // VBUS status sits in bits 4..1 and charge status in bits 7..5, so fast charging with VBUS
    // reads 0x76.
    s[1] = (uint8_t)((vbus_ok_ ? 0xB : 0) << 1 | chg << 5);
    s[2] = present ? 0x01 : 0;
    uint32_t vbat = present ? bat.terminal_mv(ibat) : 0;
    s[3] = vbus_ok_ && vbat < kVsysMinMv ? 0x10 : 0;
    s[4] = 0;
    for(int i = 0; i < 5; i++) regs_.poke(kRegStatus0 + i, s[i]);
    if(status_known_) {
        uint8_t d[5];
        for(int i = 0; i < 5; i++) d[i] = s[i] ^ last_status_[i];
        uint8_t f[4] = {};
        // The first flag byte keeps the bit positions of its status byte. The others gather
        // changes into single bits: plugging in with a cell that starts fast charging takes the
        // second status from 0x00 to 0x76 and sets flags 0x90, bit 7 for charge status and bit 4
        // for VBUS status.
        f[0] = d[0] & 0xEF;
        f[1] = (uint8_t)((d[1] & 0x01) | (d[2] & 0x01) << 1 | (d[2] & 0x04) | ((d[1] & 0x1E) ? 0x10 : 0) |
                         ((d[2] & 0xC0) ? 0x40 : 0) | ((d[1] & 0xE0) ? 0x80 : 0));
        f[2] = (uint8_t)((d[3] & 0x10) | (d[2] & 0x02) << 5);
        f[3] = d[4] & 0x1F;
        bool fire = false;
        for(int i = 0; i < 4; i++) {
            if(!f[i]) continue;
            // Flags add up until the firmware reads them. A masked flag is still recorded and only
            // loses its interrupt; several unmasked ones in a single update share one pulse.
            regs_.set_bits(kRegFlag0 + i, f[i]);
            if(f[i] & ~regs_.peek(kRegMask0 + i)) fire = true;
        }
        if(fire) pulse_interrupt_locked();
    }
    std::copy(s, s + 5, last_status_);
    status_known_ = true;

    // A shutdown or ship command that was held back by VBUS goes ahead in the first update that
    // finds it gone. It is cleared first so that it is carried out once.
    if(pending_switch_ && !vbus_ok_) {
        uint8_t mode = pending_switch_;
        pending_switch_ = 0;
        apply_power_switch_locked(mode);
    }
    // Comes last because the forecast depends on the current just handed to the battery.
    schedule_cutoff_locked();
}

void Bq25798Model::refresh_adc_locked() {
    BatteryModel& bat = *w_.battery;
    uint32_t vbus = vbus_ok_ ? w_.usb->vbus_mv() : 0;
    uint32_t vbat = bat.present() ? bat.terminal_mv(ibat_) : 0;
    // With VBUS the system rail sits 50 mV above the cell but not below 3500 mV: a cell at 3400 mV
    // gives 3500, one at 3700 mV gives 3750.
    uint32_t vsys = vbus_ok_ ? std::max(kVsysMinMv, vbat + 50) : vbat;
    // The die warms with what it converts.
    double die_c = 30.0 + (vbus_ok_ ? 0.004 * ibus_ : 0.002 * -ibat_);
    regs_.poke16(kRegIbus, (uint16_t)(int16_t)ibus_);
    // Signed, in two's complement: a discharge of 250 mA reads as 0xFF06.
    regs_.poke16(kRegIbat, (uint16_t)(int16_t)ibat_);
    regs_.poke16(kRegVbus, (uint16_t)vbus);
    regs_.poke16(kRegVac1, (uint16_t)vbus);
    regs_.poke16(kRegVac2, 0);
    regs_.poke16(kRegVbat, (uint16_t)vbat);
    regs_.poke16(kRegVsys, (uint16_t)vsys);
    regs_.poke16(kRegTs, 573); // 56 % of REGN: 25 C with the board's thermistor network
    // Half-degree steps: 500 mA from USB makes 32 C, stored as 64.
    regs_.poke16(kRegTdie, (uint16_t)std::lround(die_c * 2));
}

void Bq25798Model::pulse_interrupt_locked() {
    pulses_++;
    GpioModel* gpio = w_.gpio;
    uint32_t port = w_.int_port, pin = w_.int_pin;
    gpio->drive(port, pin, GpioModel::Drive::Low);
    // The release event captures the pin by value and touches no charger state, so it needs no
    // lock.
    host_kernel::schedule_in(kInterruptPulseUs * kUs,
                             [gpio, port, pin] { gpio->drive(port, pin, GpioModel::Drive::Released); });
}

void Bq25798Model::schedule_cutoff_locked() {
    // Events are not cancelled. Raising the number makes every earlier cut-off event stale, so
    // only the newest forecast can act.
    uint64_t gen = ++generation_;
    uint64_t cycles = w_.battery->cycles_until_terminal_mv(BatteryModel::kCutoffMv);
    bool unpowered = !vbus_ok_ && !w_.battery->present();
    if(cycles == BatteryModel::kNever && !unpowered) return;
    // With neither cell nor VBUS there is nothing to wait for; the event runs as soon as it can,
    // but still outside the lock held here.
    if(unpowered) cycles = 0;
    Board* board = w_.board;
    host_kernel::schedule_in(cycles, [this, gen, board] {
        const char* why = nullptr;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if(gen != generation_) return;
            // Checks the forecast against the state at this moment. This update also plans the
            // next cut-off, so if the cell is not flat after all the watch continues by itself.
            update_locked();
            // Only a discharging cell can be flat; one held at a low voltage while the supply
            // carries the board does not cut the power.
            bool flat = ibat_ < 0 && w_.battery->terminal_mv(ibat_) <= BatteryModel::kCutoffMv;
            if(flat) why = "the battery ran flat";
            else if(!vbus_ok_ && !w_.battery->present()) why = "no battery and no USB supply";
        }
        // The scope above has released mu_, as lose_power() must be called with no model lock held
        // and does not return.
        if(why) board->lose_power(why);
    });
}

void Bq25798Model::power_switch_locked(uint8_t mode, bool delayed) {
    // The command bits clear at once, even for a delayed command, so the register reads back as
    // idle.
    regs_.poke(kRegControl2, regs_.peek(kRegControl2) & (uint8_t)~0x06);
    if(!delayed) {
        apply_power_switch_locked(mode);
        return;
    }
    uint64_t gen = generation_;
    (void)gen;
    host_kernel::schedule_in(kSwitchDelayMs * kMs, [this, mode] {
        // VBUS is judged when the delay has passed, not when the command was written; an adapter
        // present by then makes shutdown or ship mode wait.
        std::lock_guard<std::mutex> lk(mu_);
        apply_power_switch_locked(mode);
    });
}

void Bq25798Model::apply_power_switch_locked(uint8_t mode) {
    // A later shutdown or ship command replaces the one already waiting. A system reset (mode 3)
    // does not wait for VBUS.
    if((mode == 1 || mode == 2) && vbus_ok_) {
        pending_switch_ = mode;
        return;
    }
    // Recorded as the cut is queued; a command still in its delay or waiting for VBUS leaves the
    // former value.
    switch_done_ = mode;
    Board* board = w_.board;
    // The board goes from a device event of its own, outside every lock.
    host_kernel::schedule_in(0, [board, mode] {
        if(mode == 3)
            board->power_cycle("system power reset by the charger");
        else
            board->lose_power(mode == 1 ? "the charger shut the system down" : "the charger entered ship mode");
    });
}

// ---- inspection -----------------------------------------------------------------------

uint8_t Bq25798Model::reg(uint8_t address) {
    std::lock_guard<std::mutex> lk(mu_);
    // No update runs first, so this is the value as of the last update or bus access; call
    // update() beforehand if time has passed.
    return regs_.peek(address);
}

uint16_t Bq25798Model::reg16(uint8_t address) {
    std::lock_guard<std::mutex> lk(mu_);
    return regs_.peek16(address);
}

uint32_t Bq25798Model::interrupt_pulses() {
    std::lock_guard<std::mutex> lk(mu_);
    return pulses_;
}

uint32_t Bq25798Model::register_resets() {
    std::lock_guard<std::mutex> lk(mu_);
    return resets_;
}

uint8_t Bq25798Model::power_switch_done() {
    std::lock_guard<std::mutex> lk(mu_);
    return switch_done_;
}

// ---- faults -----------------------------------------------------------------------------

std::span<const FaultSpec> Bq25798Model::faults() {
    // Static, because the returned span points into it. Each action reports success with an empty
    // string.
    static const FaultSpec table[] = {
        {"charger-absent", "charger-absent", FaultSpec::None, 0, 0, 0, "the charger never answers on I2C",
         [](Board& b, uint64_t) {
             b.charger.set_absent(true);
             return std::string();
         }},
        {"charger-gone", "charger-gone=MS", FaultSpec::Required, 0, 0, UINT32_MAX,
         "the charger stops answering on I2C MS ms after power-on",
         [](Board& b, uint64_t ms) {
             // Counted in device cycles, the same clock silent_locked() compares with.
             b.charger.go_silent_at(ms * kMs);
             return std::string();
         }},
        {"charger-part", "charger-part=N", FaultSpec::Required, 0, 0, 7,
         "the charger's part information reads part number N",
         [](Board& b, uint64_t n) {
             b.charger.set_part_number((uint8_t)n);
             return std::string();
         }},
        {"battery-load", "battery-load=MA", FaultSpec::Required, 0, 0, 5000,
         "the board draws MA mA (default 250) from the charger",
         [](Board& b, uint64_t ma) {
             b.charger.set_system_load_ma((uint32_t)ma);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
