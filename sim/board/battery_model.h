// Battery model: a single Li-ion cell with a capacity, its open-circuit
// voltage along its charge, and an internal resistance that lifts the
// terminal voltage while it charges and drops it while it discharges. The
// charger model decides the current; the cell integrates it on the
// simulated clock.
//
// Its open-circuit curve has a reserve below the gauge's 0 %: the last few
// percent of the cell fall from 3.03 V to 2.75 V, and the board browns out
// when the terminal voltage under load reaches the cut-off (2.9 V). A
// gauge therefore reads 0 % for a while before the board loses power, as on
// the device.
//
// The charge is board state: it survives a run (BoardState::battery_charge).
#pragma once

#include "fault.h"

#include <cstdint>
#include <mutex>

namespace sim {

class BatteryModel {
public:
    static constexpr double kDefaultCapacityMah = 1800;
    static constexpr uint32_t kCutoffMv = 2900;
    static constexpr uint64_t kNever = UINT64_MAX;

    static std::span<const FaultSpec> faults();

    // Power-on with the charge in percent of the capacity (0..100).
    void power_on(double charge_percent);
    double charge_percent();

    void set_present(bool present);
    bool present();
    void set_capacity_mah(double mah);
    double capacity_mah();

    // Integrates the current that flowed up to `now_cycles`, then flows
    // `ma` (positive: charging) from there on.
    void advance(uint64_t now_cycles);
    void set_current(uint64_t now_cycles, int32_t ma);
    int32_t current_ma();

    // At the present charge (advance first).
    uint32_t open_circuit_mv();
    // Terminal voltage with `ma` flowing.
    uint32_t terminal_mv(int32_t ma);
    // The current that holds the terminal at `mv` while charging (the
    // charger's constant-voltage phase).
    int32_t current_for_terminal_mv(uint32_t mv);
    // Cycles from the last advance until the terminal voltage, at the
    // present current, falls to `mv`; kNever when it does not fall.
    uint64_t cycles_until_terminal_mv(uint32_t mv);
    bool full();

    // The open-circuit curve: mV at a charge in percent (public for tests).
    static double ocv_at(double percent);
    static double percent_at_ocv(double mv);

private:
    std::mutex mu_;
    bool present_ = true;
    double capacity_mah_ = kDefaultCapacityMah;
    double charge_mah_ = kDefaultCapacityMah * 0.8;
    int32_t current_ma_ = 0;
    uint64_t last_cycles_ = 0;
};

} // namespace sim
