// General-purpose timer model (TIM2, TIM15): prescaler, auto-reload,
// repetition and one-pulse mode, compare channels with their output modes,
// the update event as trigger output and DMA request, the trigger-started
// slave mode, and the status flags with their interrupts.
//
// The counter is not stepped: its position follows from the time the
// counter was started, so a timer costs nothing until someone looks at it.
// Only an enabled compare-1 interrupt schedules a device event (one per
// compare match while enabled). As a DMA pacer the timer issues one request
// per update event while the update DMA request is on.
//
// Registers reset while the bus clock is off, as on the chip.
#pragma once

#include "dma_model.h"
#include "wiring.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace sim {

class TimerModel : public DmaPacer {
public:
    static constexpr uint32_t kFlagUpdate = 1U << 0;
    static constexpr uint32_t kFlagCc1 = 1U << 1;
    static constexpr uint32_t kFlagCc2 = 1U << 2;
    enum Mode : uint32_t { kFrozen = 0, kPwm1 = 6, kPwm2 = 7 };

    struct Channel {
        uint32_t mode = kFrozen;
        uint32_t compare = 0;
        bool output = false;
    };
    struct Settings {
        uint32_t prescaler = 0, period = 0xFFFF, repetition = 0;
        bool one_pulse = false;
        std::array<Channel, 4> channel{};
        bool master_update = false;
        uint32_t slave_of = 0; // timer number, 0: free running
        bool update_dma = false;
        bool enabled = false;
    };

    TimerModel(uint32_t number, ClockGate clock, uint32_t kernel_hz, uint32_t irq);

    void power_on();

    // ---- firmware side (registers) -------------------------------------------
    void configure(uint32_t prescaler, uint32_t period, uint32_t repetition, bool one_pulse);
    void set_channel(uint32_t channel, uint32_t mode, uint32_t compare, bool output);
    void set_master_update(bool on);
    void set_slave_trigger(uint32_t master);
    void set_update_dma(bool on);
    void set_interrupts(uint32_t mask);
    uint32_t interrupts();
    uint32_t flags();
    void clear_flags(uint32_t mask);
    void enable(bool on);

    // ---- board side ------------------------------------------------------------
    Settings settings();
    uint32_t number() const { return number_; }
    // CPU cycles of one counter tick and of one update period.
    uint64_t tick_cycles();
    uint64_t update_cycles();
    // Update events since power-on, up to `cycles`.
    uint64_t updates_until(uint64_t cycles);

    // DmaPacer: one request per update event while the update DMA is on.
    uint64_t requests_until(uint64_t cycles) override;
    uint64_t request_time(uint64_t index) override;

private:
    bool clocked_locked();
    void reset_if_unclocked_locked();
    uint64_t tick_locked() const;
    uint64_t update_locked() const;
    uint64_t updates_locked(uint64_t cycles) const;
    // Time of the first compare-1 match after `after`.
    uint64_t next_cc1_locked(uint64_t after) const;
    void schedule_cc1_locked();

    const uint32_t number_;
    const ClockGate clock_;
    const uint32_t kernel_hz_;
    const uint32_t irq_;

    std::mutex mu_;
    Settings s_;
    uint32_t dier_ = 0;
    uint32_t sr_ = 0;
    uint64_t start_ = 0; // cycle at which the running counter started from 0
    uint64_t base_updates_ = 0; // update events counted before the last start
    uint64_t flags_seen_at_ = 0; // time up to which matches are folded into sr_
    uint64_t generation_ = 0;
};

} // namespace sim
