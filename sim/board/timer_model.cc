/*
 * Computes a hardware timer's update events, compare matches and flags from the time it was
 * started, without stepping a counter. Register writes change the settings under mu_, and queries
 * derive their answer from start_, the tick length and base_updates_, which holds the updates of
 * earlier runs. Only compare-1 interrupts need scheduled events, and generation_ makes outdated
 * ones harmless. The register methods first call reset_if_unclocked_locked, so a switched-off bus
 * clock takes effect at the next access.
 */
#include "timer_model.h"

#include "board.h"

#include <host_kernel.h>

#include <algorithm>

namespace sim {

TimerModel::TimerModel(uint32_t number, ClockGate clock, uint32_t kernel_hz, uint32_t irq)
    : number_(number)
    , clock_(clock)
    , kernel_hz_(kernel_hz)
    , irq_(irq) {}

void TimerModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    s_ = Settings{};
    dier_ = sr_ = 0;
    start_ = base_updates_ = flags_seen_at_ = 0;
    generation_++;
}

bool TimerModel::clocked_locked() {
    return Board::get().clocked(clock_);
}

void TimerModel::reset_if_unclocked_locked() {
    if(clocked_locked()) return;
    // The updates of the current run are banked before s_ is overwritten, because updates_locked
    // needs the old settings. Keeping the sum stops the count since power-on from falling back
    // when the registers reset.
    if(s_.enabled) base_updates_ = updates_locked(host_kernel::now_cycles());
    uint64_t keep = base_updates_;
    s_ = Settings{};
    dier_ = sr_ = 0;
    base_updates_ = keep;
    generation_++;
}

uint64_t TimerModel::tick_locked() const {
    // Multiplies before dividing to lose less to rounding. The minimum of 1 keeps the periods from
    // becoming zero, as they are used as divisors.
    uint64_t t = host_kernel::kCyclesPerSecond * (s_.prescaler + 1) / kernel_hz_;
    return t ? t : 1;
}

uint64_t TimerModel::update_locked() const { return tick_locked() * (s_.period + 1) * (s_.repetition + 1); }

uint64_t TimerModel::updates_locked(uint64_t cycles) const {
    if(!s_.enabled || cycles < start_) return base_updates_;
    uint64_t n = (cycles - start_) / update_locked();
    // A one-pulse run contributes at most one update, however long ago it started.
    if(s_.one_pulse) n = std::min<uint64_t>(n, 1);
    return base_updates_ + n;
}

// The result is strictly later than `after`. With start_ 1000, a tick of 10 cycles, period 99 and
// compare 25, matches fall at 1250, 2250 and so on: 1249 gives 1250, while 1250 gives 2250. The
// callback in schedule_cc1_locked depends on this to move on to the next match instead of
// repeating its own.
uint64_t TimerModel::next_cc1_locked(uint64_t after) const {
    uint64_t period = tick_locked() * (s_.period + 1);
    uint64_t offset = tick_locked() * s_.channel[0].compare;
    if(s_.channel[0].compare > s_.period) return UINT64_MAX; // never matches
    if(after < start_ + offset) return start_ + offset;
    uint64_t k = (after - start_ - offset) / period + 1;
    return start_ + offset + k * period;
}

// Stepping the generation first cancels any earlier event, even when the conditions below mean
// that no new one is scheduled. Methods that change the enable state, channel 1 or the interrupt
// mask therefore just call this again.
void TimerModel::schedule_cc1_locked() {
    uint64_t gen = ++generation_;
    if(!s_.enabled || !(dier_ & kFlagCc1) || s_.one_pulse) return;
    uint64_t at = next_cc1_locked(host_kernel::now_cycles());
    if(at == UINT64_MAX) return;
    host_kernel::schedule_at(at, [this, gen] {
        std::lock_guard<std::mutex> lk(mu_);
        if(gen != generation_) return;
        sr_ |= kFlagCc1;
        host_kernel::irq_set_pending(irq_);
        schedule_cc1_locked();
    });
}

void TimerModel::configure(uint32_t prescaler, uint32_t period, uint32_t repetition, bool one_pulse) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!clocked_locked()) return;
    // Preloaded registers take effect at the next update; the driver sets
    // them while the counter stands, where that is at once.
    s_.prescaler = prescaler;
    s_.period = period;
    s_.repetition = repetition;
    s_.one_pulse = one_pulse;
}

void TimerModel::set_channel(uint32_t channel, uint32_t mode, uint32_t compare, bool output) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!clocked_locked() || channel < 1 || channel > 4) return;
    s_.channel[channel - 1] = Channel{mode, compare, output};
    if(channel == 1) schedule_cc1_locked();
}

void TimerModel::set_master_update(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(clocked_locked()) s_.master_update = on;
}

void TimerModel::set_slave_trigger(uint32_t master) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(clocked_locked()) s_.slave_of = master;
}

void TimerModel::set_update_dma(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(clocked_locked()) s_.update_dma = on;
}

void TimerModel::set_interrupts(uint32_t mask) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!clocked_locked()) return;
    dier_ = mask & (kFlagUpdate | kFlagCc1 | kFlagCc2);
    schedule_cc1_locked();
}

uint32_t TimerModel::interrupts() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return dier_;
}

uint32_t TimerModel::flags() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    uint64_t now = host_kernel::now_cycles();
    if(s_.enabled && now > flags_seen_at_) {
        // Matches since the flags were last looked at set them, enabled or not.
        if(next_cc1_locked(flags_seen_at_) <= now) sr_ |= kFlagCc1;
        if(updates_locked(now) > updates_locked(flags_seen_at_)) sr_ |= kFlagUpdate;
    }
    flags_seen_at_ = now;
    return sr_;
}

void TimerModel::clear_flags(uint32_t mask) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    // Moving the mark to now keeps the next flags() from setting a cleared flag again for a match
    // before the clear.
    flags_seen_at_ = host_kernel::now_cycles();
    sr_ &= ~mask;
    // The interrupt stays pending while another enabled flag is still set.
    if(!(sr_ & dier_)) host_kernel::irq_clear_pending(irq_);
}

void TimerModel::enable(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    // Enabling a running timer again is ignored; otherwise start_ would move and the counter would
    // restart from 0.
    if(!clocked_locked() || on == s_.enabled) return;
    uint64_t now = host_kernel::now_cycles();
    if(on) {
        start_ = now;
        flags_seen_at_ = now;
    } else {
        // Must run while s_.enabled is still true, or updates_locked would leave out the run that
        // ends here.
        base_updates_ = updates_locked(now);
    }
    s_.enabled = on;
    schedule_cc1_locked();
}

TimerModel::Settings TimerModel::settings() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return s_;
}

uint64_t TimerModel::tick_cycles() {
    std::lock_guard<std::mutex> lk(mu_);
    return tick_locked();
}

uint64_t TimerModel::update_cycles() {
    std::lock_guard<std::mutex> lk(mu_);
    return update_locked();
}

uint64_t TimerModel::updates_until(uint64_t cycles) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return updates_locked(cycles);
}

// Request n is the nth update event since power-on, the same numbering that request_time takes.
uint64_t TimerModel::requests_until(uint64_t cycles) { return updates_until(cycles); }

uint64_t TimerModel::request_time(uint64_t index) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    // UINT64_MAX means no such request lies ahead: the timer or its DMA request is off, or the
    // index belongs to an earlier run. With base_updates_ 3, start_ 1000 and 2000 cycles per
    // update, index 5 falls at 5000.
    if(!s_.enabled || !s_.update_dma || s_.one_pulse || index <= base_updates_) return UINT64_MAX;
    return start_ + (index - base_updates_) * update_locked();
}

} // namespace sim
