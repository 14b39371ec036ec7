// SAI model: SAI1 block A with the global and PDM registers, as a register
// table. An enabled block disables itself only at the end of the frame it
// is in (about 23 us at 44.1 kHz) after its enable bit is cleared; a fault
// keeps it enabled for ever. Nothing is clocked out: the board has no
// listener on the I2S lines.
#pragma once

#include "fault.h"
#include "register_map.h"

#include <cstdint>
#include <mutex>

namespace sim {

class SaiModel {
public:
    static constexpr uint32_t kSaien = 1U << 16;

    static std::span<const FaultSpec> faults();

    void power_on();
    uint32_t read(uint32_t reg);
    void write(uint32_t reg, uint32_t value);
    void kernel_clock_pll1p();

    // Inspection, and a board left by another image.
    uint32_t reg(uint32_t offset);
    void poke(uint32_t offset, uint32_t value);
    bool kernel_clock_is_pll1p();

    void set_stuck_enabled(bool stuck);

private:
    std::mutex mu_;
    RegisterMap32 regs_;
    uint64_t disabled_at_ = 0; // when a cleared enable bit reads 0 (0: no disable under way)
    bool stuck_ = false;
    bool pll1p_ = false;
};

} // namespace sim
