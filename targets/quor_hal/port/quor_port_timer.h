// General-purpose timers as the front display's row scan programs them
// (register level): prescaler, period, repetition and one-pulse mode,
// compare channels and their outputs, the update event as trigger output,
// trigger-started slaves, the update DMA request, interrupts and flags.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    QuorPortTim2 = 2,
    QuorPortTim15 = 15,
};

// Output compare modes (OCxM).
enum : uint32_t {
    QuorPortTimOutputFrozen = 0,
    QuorPortTimOutputPwm1 = 6, // active while the counter is below the compare value
    QuorPortTimOutputPwm2 = 7, // active from the compare value on
};

// Status flags and interrupt enables (same positions).
enum : uint32_t {
    QuorPortTimFlagUpdate = 1U << 0,
    QuorPortTimFlagCc1 = 1U << 1,
    QuorPortTimFlagCc2 = 1U << 2,
};

typedef struct {
    uint32_t prescaler; // PSC: the counter runs at kernel clock / (prescaler + 1)
    uint32_t period; // ARR: the counter counts 0..period
    uint32_t repetition; // RCR: periods per update event - 1
    bool one_pulse; // stops after one update event
} QuorPortTimerConfig;

void quor_port_timer_configure(uint32_t timer, const QuorPortTimerConfig* config);
void quor_port_timer_set_channel(uint32_t timer, uint32_t channel, uint32_t mode, uint32_t compare, bool output);
void quor_port_timer_set_master_update(uint32_t timer, bool enable); // TRGO = update event
// Trigger mode: the counter starts on the trigger output of `master` (0: none).
void quor_port_timer_set_slave_trigger(uint32_t timer, uint32_t master);
void quor_port_timer_set_update_dma(uint32_t timer, bool enable);
void quor_port_timer_set_interrupts(uint32_t timer, uint32_t mask);
uint32_t quor_port_timer_interrupts(uint32_t timer);
uint32_t quor_port_timer_flags(uint32_t timer);
void quor_port_timer_clear_flags(uint32_t timer, uint32_t mask);
void quor_port_timer_enable(uint32_t timer, bool enable);
}
