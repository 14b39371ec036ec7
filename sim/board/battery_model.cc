/*
 * Keeps a cell's charge in mAh and derives its voltages from a rest curve plus the drop across an
 * internal resistance. Setting a current first integrates the old one up to that moment, so charge
 * is exact only as of the last advance, and the voltage queries answer for that point. One mutex
 * guards the state; the two curve functions are pure and need no lock.
 */
#include "battery_model.h"

#include "board.h"

#include <host_kernel.h>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The cell at rest from its usable 0 % to 100 % in steps of 5 %.
constexpr double kRestCurve[21] = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                                   3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173};
// Below the usable range: the reserve from empty to the usable 0 %.
constexpr double kEmptyMv = 2750;
// Percent of the whole capacity, so a charge of 2 % is the first entry of the rest curve.
constexpr double kReservePercent = 2;
constexpr double kDischargeOhm = 0.16;
constexpr double kChargeOhm = 0.09;

double ohm_for(int32_t ma) { return ma >= 0 ? kChargeOhm : kDischargeOhm; }

} // namespace

// Charge above the reserve is rescaled to the curve's own 0 to 100 %. For example, 51 % gives g =
// 50, i = 10 and f = 0, so 3755 mV; 1 % lies halfway up the reserve at 2888 mV.
double BatteryModel::ocv_at(double t) {
    t = std::clamp(t, 0.0, 100.0);
    if(t <= kReservePercent) return kEmptyMv + (kRestCurve[0] - kEmptyMv) * t / kReservePercent;
    double g = (t - kReservePercent) * 100.0 / (100.0 - kReservePercent);
    // The cap at 19 keeps i + 1 inside the table: at 100 % f becomes 1 and the last entry results.
    int i = std::min(19, (int)(g / 5));
    double f = (g - i * 5) / 5;
    return kRestCurve[i] + (kRestCurve[i + 1] - kRestCurve[i]) * f;
}

// Inverts ocv_at by bisection, which works because the curve rises throughout. Voltages beyond its
// ends give 0 or 100.
double BatteryModel::percent_at_ocv(double mv) {
    double lo = 0, hi = 100;
    if(mv <= ocv_at(lo)) return lo;
    if(mv >= ocv_at(hi)) return hi;
    for(int i = 0; i < 60; i++) {
        double mid = (lo + hi) / 2;
        (ocv_at(mid) < mv ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Restores the default capacity and presence, so battery faults have to be applied after it.
void BatteryModel::power_on(double charge_percent) {
    std::lock_guard<std::mutex> lk(mu_);
    present_ = true;
    capacity_mah_ = kDefaultCapacityMah;
    charge_mah_ = std::clamp(charge_percent, 0.0, 100.0) / 100.0 * capacity_mah_;
    current_ma_ = 0;
    last_cycles_ = 0;
}

double BatteryModel::charge_percent() {
    std::lock_guard<std::mutex> lk(mu_);
    return charge_mah_ / capacity_mah_ * 100.0;
}

void BatteryModel::set_present(bool present) {
    std::lock_guard<std::mutex> lk(mu_);
    present_ = present;
}

bool BatteryModel::present() {
    std::lock_guard<std::mutex> lk(mu_);
    return present_;
}

void BatteryModel::set_capacity_mah(double mah) {
    std::lock_guard<std::mutex> lk(mu_);
    double percent = charge_mah_ / capacity_mah_;
    // The floor of 1 mAh keeps the divisions by capacity defined. Half of 1800 mAh becomes half of
    // the new value.
    capacity_mah_ = std::max(mah, 1.0);
    charge_mah_ = percent * capacity_mah_;
}

double BatteryModel::capacity_mah() {
    std::lock_guard<std::mutex> lk(mu_);
    return capacity_mah_;
}

void BatteryModel::advance(uint64_t now) {
    std::lock_guard<std::mutex> lk(mu_);
    // An older time would wrap the unsigned difference below.
    if(now <= last_cycles_) return;
    double hours = (double)(now - last_cycles_) / (double)host_kernel::kCyclesPerSecond / 3600.0;
    if(present_) charge_mah_ = std::clamp(charge_mah_ + current_ma_ * hours, 0.0, capacity_mah_);
    // Time moves on for an absent battery too, so the gap is not integrated once it returns.
    last_cycles_ = now;
}

void BatteryModel::set_current(uint64_t now, int32_t ma) {
    // advance takes the same non-recursive mutex, so it must run before the lock here, and before
    // the current changes.
    advance(now);
    std::lock_guard<std::mutex> lk(mu_);
    current_ma_ = present_ ? ma : 0;
}

int32_t BatteryModel::current_ma() {
    std::lock_guard<std::mutex> lk(mu_);
    return current_ma_;
}

uint32_t BatteryModel::open_circuit_mv() {
    std::lock_guard<std::mutex> lk(mu_);
    return present_ ? (uint32_t)std::lround(ocv_at(charge_mah_ / capacity_mah_ * 100.0)) : 0;
}

uint32_t BatteryModel::terminal_mv(int32_t ma) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!present_) return 0;
    // Milliamperes times ohms give millivolts: a rest voltage of 3755 at -500 mA drops by 80 to
    // 3675.
    double v = ocv_at(charge_mah_ / capacity_mah_ * 100.0) + ma * ohm_for(ma);
    return (uint32_t)std::lround(std::max(v, 0.0));
}

int32_t BatteryModel::current_for_terminal_mv(uint32_t mv) {
    std::lock_guard<std::mutex> lk(mu_);
    double ocv = ocv_at(charge_mah_ / capacity_mah_ * 100.0);
    // A cell already above mv gets 0, not a discharge current.
    return (int32_t)std::max(0.0, (mv - ocv) / kChargeOhm);
}

uint64_t BatteryModel::cycles_until_terminal_mv(uint32_t mv) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!present_ || current_ma_ >= 0) return kNever;
    // Solves terminal_mv for the rest voltage. At -500 mA a limit of 2900 mV means 2980 at rest,
    // which is 1.67 % or 30 mAh of 1800; from 530 mAh that takes one hour.
    double ocv_then = mv - current_ma_ * kDischargeOhm;
    double mah_then = percent_at_ocv(ocv_then) / 100.0 * capacity_mah_;
    if(charge_mah_ <= mah_then) return 0;
    double hours = (charge_mah_ - mah_then) / -current_ma_;
    // Rounded up so that the wait does not end before the crossing.
    return (uint64_t)std::ceil(hours * 3600.0 * (double)host_kernel::kCyclesPerSecond);
}

bool BatteryModel::full() {
    std::lock_guard<std::mutex> lk(mu_);
    return charge_mah_ >= capacity_mah_;
}

std::span<const FaultSpec> BatteryModel::faults() {
    static const FaultSpec table[] = {
        {"battery-worn", "battery-worn=MAH", FaultSpec::Required, 0, 1, 100000,
         "the battery holds only MAH mAh (its charge stays the\nsame percentage)",
         [](Board& b, uint64_t mah) {
             b.battery.set_capacity_mah((double)mah);
             return std::string();
         }},
        {"battery-absent", "battery-absent", FaultSpec::None, 0, 0, 0, "no battery: the board runs from USB alone",
         [](Board& b, uint64_t) {
             b.battery.set_present(false);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
