/*
 * Keeps the calendar as a count of sub-second units: a base count plus what the kernel clock has
 * added since the base was taken. Date and time registers are worked out from it on reading, and
 * whatever sets the time or the prescaler renews base count and base cycle together. The host sets
 * the calendar by the two key bytes, enter_init(), write() and exit_init(), and only the last of
 * these applies the written values.
 */
#include "rtc_model.h"

#include <host_kernel.h>

#include <ctime>

namespace sim {

namespace {
// Two decimal digits, one in each nibble: 59 becomes 0x59.
uint32_t bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }
uint32_t unbcd(uint32_t v) { return ((v >> 4) & 0xF) * 10 + (v & 0xF); }
// Two RTC clock periods pass before the shadow registers are fresh again.
constexpr uint64_t kSyncCycles = host_kernel::kCyclesPerSecond * 2 / 32768;
} // namespace

// The caller holds mu_. Multiplying before dividing keeps the part of a second: with prediv_s_ at
// 255, half a second adds 128 units.
int64_t RtcModel::units_locked(uint64_t now) const {
    uint64_t elapsed = now - base_cycles_;
    return base_units_ + (int64_t)(elapsed * (prediv_s_ + 1) / host_kernel::kCyclesPerSecond);
}

void RtcModel::configure(uint32_t prediv_async, uint32_t prediv_sync) {
    (void)prediv_async;
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    // Whole seconds survive the change of unit, the fraction is dropped: 1000 units at 256 a
    // second are 3 s, or 3000 units at 1000 a second.
    int64_t seconds = units_locked(now) / (prediv_s_ + 1);
    prediv_s_ = prediv_sync;
    base_units_ = seconds * (prediv_s_ + 1);
    base_cycles_ = now;
}

bool RtcModel::synchronised() {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    return !init_ && now >= sync_at_;
}

void RtcModel::clear_synchronised() {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    sync_at_ = now + kSyncCycles;
}

RtcModel::Registers RtcModel::read() {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    int64_t units = units_locked(now);
    int64_t per = prediv_s_ + 1;
    int64_t secs = units / per;
    int64_t frac = units % per;
    // Division rounds towards zero, so a count before 1970 needs mending: -1 unit at 256 a second
    // becomes second -1 with fraction 255.
    if(frac < 0) {
        frac += per;
        secs--;
    }
    time_t t = (time_t)secs;
    struct tm tm;
    gmtime_r(&t, &tm);
    Registers r;
    r.tr = (bcd((uint32_t)tm.tm_hour) << 16) | (bcd((uint32_t)tm.tm_min) << 8) | bcd((uint32_t)tm.tm_sec);
    // Sunday is 0 in struct tm and 7 in the register.
    uint32_t wday = tm.tm_wday == 0 ? 7 : (uint32_t)tm.tm_wday;
    r.dr = (bcd((uint32_t)(tm.tm_year % 100)) << 16) | (wday << 13) | (bcd((uint32_t)tm.tm_mon + 1) << 8) |
           bcd((uint32_t)tm.tm_mday);
    // The sub-second register counts down, from prediv_s_ at the start of a second to 0 in its
    // last unit.
    r.ssr = prediv_s_ - (uint32_t)frac;
    r.prediv_s = prediv_s_;
    return r;
}

void RtcModel::write_protect_key(uint8_t key) {
    std::lock_guard<std::mutex> lk(mu_);
    // 0xCA alone changes no lock; 0x53 right after it unlocks, and any other byte or order locks
    // again.
    if(key == 0xCA) {
        key_state_ = 1;
    } else if(key == 0x53 && key_state_ == 1) {
        unlocked_ = true;
        key_state_ = 0;
    } else {
        unlocked_ = false;
        key_state_ = 0;
    }
}

bool RtcModel::enter_init() {
    std::lock_guard<std::mutex> lk(mu_);
    if(!unlocked_) return false;
    init_ = true;
    return true;
}

void RtcModel::write(uint32_t tr, uint32_t dr) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!init_) return;
    pending_tr_ = tr;
    pending_dr_ = dr;
}

void RtcModel::exit_init() {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    if(!init_) return;
    init_ = false;
    struct tm tm = {};
    tm.tm_hour = (int)unbcd((pending_tr_ >> 16) & 0x3F);
    tm.tm_min = (int)unbcd((pending_tr_ >> 8) & 0x7F);
    tm.tm_sec = (int)unbcd(pending_tr_ & 0x7F);
    // The register has two year digits, taken as 2000 to 2099, while struct tm counts from 1900.
    tm.tm_year = (int)unbcd((pending_dr_ >> 16) & 0xFF) + 100;
    tm.tm_mon = (int)unbcd((pending_dr_ >> 8) & 0x1F) - 1;
    tm.tm_mday = (int)unbcd(pending_dr_ & 0x3F);
    // timegm reads the fields as UTC, the counterpart of gmtime_r in read().
    int64_t secs = (int64_t)timegm(&tm);
    // The calendar restarts at the beginning of the written second.
    base_units_ = secs * (prediv_s_ + 1);
    base_cycles_ = now;
    sync_at_ = now + kSyncCycles;
}

void RtcModel::shift(bool add1s, uint32_t subfs) {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    if(!unlocked_) return;
    int64_t units = units_locked(now);
    if(add1s) units += prediv_s_ + 1;
    // With prediv_s_ at 255, add1s and a subfs of 56 move the clock on by 256 - 56 = 200 units.
    units -= subfs & 0x7FFF;
    base_units_ = units;
    base_cycles_ = now;
}

void RtcModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    lse_ = false;
    prediv_s_ = 255;
    base_units_ = 0;
    base_cycles_ = 0;
    sync_at_ = 0;
    key_state_ = 0;
    unlocked_ = false;
    init_ = false;
    for(auto& b : backup_) b = 0;
}

uint32_t RtcModel::backup(uint32_t index) const { return index < 32 ? backup_[index] : 0; }

void RtcModel::set_backup(uint32_t index, uint32_t value) {
    if(index < 32) backup_[index] = value;
}

int64_t RtcModel::now_units() {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    return units_locked(now);
}

void RtcModel::set_units(int64_t units) {
    uint64_t now = host_kernel::now_cycles();
    std::lock_guard<std::mutex> lk(mu_);
    base_units_ = units;
    base_cycles_ = now;
}

} // namespace sim
