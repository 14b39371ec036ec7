// STM32U5 port: TIM2 and TIM15 as the front display's row scan uses them:
// prescaler, auto-reload, repetition (TIM15 only; TIM2 has no repetition
// counter) and one-pulse mode, compare channels 1..4 in output compare
// mode, the update event as trigger output, trigger mode started by
// another timer's trigger output, the update DMA request, interrupts and
// flags.
//
// configure loads the prescaler and repetition counter at once with an
// update event (they are buffered until one) and clears the update flag
// that event sets. Compare values are written without preload, so they
// hold from the first period on. TIM15's outputs also need the break
// register's main output enable. TIM15 takes TIM2's trigger output on its
// internal trigger 1 (the timers' internal trigger table).
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's timer models stand behind the same
// interface, where the row scan is tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_timer.h>

using namespace u5;

namespace {

constexpr uintptr_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18,
                    kCcer = 0x20, kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
constexpr uint32_t kCr1Cen = 1U << 0, kCr1Opm = 1U << 3;
constexpr uint32_t kCr2MmsMask = 7U << 4 | 1U << 25, kCr2MmsUpdate = 2U << 4;
constexpr uint32_t kSmcrSmsMask = 7U | 1U << 16, kSmcrSmsTrigger = 6U, kSmcrTsMask = 7U << 4 | 3U << 20;
constexpr uint32_t kSmcrTsShift = 4;
constexpr uint32_t kDierUde = 1U << 8, kDierInterrupts = 0x1FU; // UIE, CC1IE .. CC4IE
constexpr uint32_t kEgrUg = 1U << 0;
constexpr uint32_t kBdtrMoe = 1U << 15;

uintptr_t base(uint32_t timer) { return timer == QuorPortTim2 ? kTim2 : timer == QuorPortTim15 ? kTim15 : 0; }

// The internal trigger (TS code) on which a slave sees `master`'s output.
bool trigger_of(uint32_t slave, uint32_t master, uint32_t* ts) {
    if(slave == QuorPortTim15 && master == QuorPortTim2) {
        *ts = 1; // ITR1
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void quor_port_timer_configure(uint32_t timer, const QuorPortTimerConfig* c) {
    uintptr_t b = base(timer);
    if(!b) return;
    reg32(b + kPsc) = c->prescaler & 0xFFFFU;
    reg32(b + kArr) = timer == QuorPortTim2 ? c->period : c->period & 0xFFFFU;
    if(timer == QuorPortTim15) reg32(b + kRcr) = c->repetition & 0xFFU;
    uint32_t cr1 = reg32(b + kCr1) & ~kCr1Opm;
    reg32(b + kCr1) = cr1 | (c->one_pulse ? kCr1Opm : 0U);
    reg32(b + kEgr) = kEgrUg;
    reg32(b + kSr) = 0;
}

void quor_port_timer_set_channel(uint32_t timer, uint32_t channel, uint32_t mode, uint32_t compare, bool output) {
    uintptr_t b = base(timer);
    if(!b || channel < 1 || channel > 4) return;
    uint32_t k = channel - 1;
    // OCxM: three bits at 4 (+8 for the second channel of a register) and a
    // fourth at 16 (+8); CCxS 0 makes the channel an output.
    uintptr_t ccmr = b + kCcmr1 + 4 * (k / 2);
    uint32_t shift = 8 * (k % 2);
    uint32_t mask = (0xFFU << shift) | (1U << (16 + shift));
    uint32_t bits = ((mode & 7U) << (4 + shift)) | (((mode >> 3) & 1U) << (16 + shift));
    reg32(ccmr) = (reg32(ccmr) & ~mask) | bits;
    reg32(b + kCcr1 + 4 * k) = compare;
    uint32_t ccer = reg32(b + kCcer) & ~(0xFU << (4 * k));
    reg32(b + kCcer) = ccer | (output ? 1U << (4 * k) : 0U);
    if(timer == QuorPortTim15 && output) reg32(b + kBdtr) |= kBdtrMoe;
}

void quor_port_timer_set_master_update(uint32_t timer, bool enable) {
    uintptr_t b = base(timer);
    if(b) reg32(b + kCr2) = (reg32(b + kCr2) & ~kCr2MmsMask) | (enable ? kCr2MmsUpdate : 0U);
}

void quor_port_timer_set_slave_trigger(uint32_t timer, uint32_t master) {
    uintptr_t b = base(timer);
    if(!b) return;
    uint32_t smcr = reg32(b + kSmcr) & ~(kSmcrSmsMask | kSmcrTsMask);
    uint32_t ts;
    if(master && trigger_of(timer, master, &ts))
        smcr |= ((ts & 7U) << kSmcrTsShift) | (((ts >> 3) & 3U) << 20) | kSmcrSmsTrigger;
    reg32(b + kSmcr) = smcr;
}

void quor_port_timer_set_update_dma(uint32_t timer, bool enable) {
    uintptr_t b = base(timer);
    if(!b) return;
    if(enable)
        reg32(b + kDier) |= kDierUde;
    else
        reg32(b + kDier) &= ~kDierUde;
}

void quor_port_timer_set_interrupts(uint32_t timer, uint32_t mask) {
    uintptr_t b = base(timer);
    if(b) reg32(b + kDier) = (reg32(b + kDier) & ~kDierInterrupts) | (mask & kDierInterrupts);
}

uint32_t quor_port_timer_interrupts(uint32_t timer) {
    uintptr_t b = base(timer);
    return b ? reg32(b + kDier) & kDierInterrupts : 0;
}

uint32_t quor_port_timer_flags(uint32_t timer) {
    uintptr_t b = base(timer);
    return b ? reg32(b + kSr) & kDierInterrupts : 0;
}

// The status flags clear on writing 0; a 1 leaves a flag as it is.
void quor_port_timer_clear_flags(uint32_t timer, uint32_t mask) {
    uintptr_t b = base(timer);
    if(b) reg32(b + kSr) = ~(mask & kDierInterrupts);
}

void quor_port_timer_enable(uint32_t timer, bool enable) {
    uintptr_t b = base(timer);
    if(!b) return;
    if(enable)
        reg32(b + kCr1) |= kCr1Cen;
    else
        reg32(b + kCr1) &= ~kCr1Cen;
}
}
