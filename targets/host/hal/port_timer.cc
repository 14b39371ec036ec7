// Host port: TIM2 and TIM15 over the board's timer models.
#include <quor_hal/port/quor_port_timer.h>
#include <sim/board/board.h>

namespace {

// Ids other than the two known ones give null. Each port function tests for that, so with such an
// id a setter does nothing and a getter returns 0.
sim::TimerModel* timer(uint32_t id) {
    sim::Board& b = sim::Board::get();
    return id == QuorPortTim2 ? &b.tim2 : id == QuorPortTim15 ? &b.tim15 : nullptr;
}

// Masks and modes are passed to the model unconverted, so the numbers must agree on both sides.
// The build stops if either of these two values moves.
static_assert(QuorPortTimFlagCc1 == sim::TimerModel::kFlagCc1);
static_assert((uint32_t)QuorPortTimOutputPwm2 == (uint32_t)sim::TimerModel::kPwm2);

} // namespace

extern "C" {

void quor_port_timer_configure(uint32_t id, const QuorPortTimerConfig* c) {
    if(timer(id)) timer(id)->configure(c->prescaler, c->period, c->repetition, c->one_pulse);
}

void quor_port_timer_set_channel(uint32_t id, uint32_t channel, uint32_t mode, uint32_t compare, bool output) {
    if(timer(id)) timer(id)->set_channel(channel, mode, compare, output);
}

void quor_port_timer_set_master_update(uint32_t id, bool enable) {
    if(timer(id)) timer(id)->set_master_update(enable);
}

// Only id is looked up through timer(); master goes to the model as the plain number the caller
// gave.
void quor_port_timer_set_slave_trigger(uint32_t id, uint32_t master) {
    if(timer(id)) timer(id)->set_slave_trigger(master);
}

void quor_port_timer_set_update_dma(uint32_t id, bool enable) {
    if(timer(id)) timer(id)->set_update_dma(enable);
}

void quor_port_timer_set_interrupts(uint32_t id, uint32_t mask) {
    if(timer(id)) timer(id)->set_interrupts(mask);
}

// A result of 0 means either that the model reports no interrupts or that the id is unknown.
uint32_t quor_port_timer_interrupts(uint32_t id) { return timer(id) ? timer(id)->interrupts() : 0; }

uint32_t quor_port_timer_flags(uint32_t id) { return timer(id) ? timer(id)->flags() : 0; }

void quor_port_timer_clear_flags(uint32_t id, uint32_t mask) {
    if(timer(id)) timer(id)->clear_flags(mask);
}

void quor_port_timer_enable(uint32_t id, bool enable) {
    if(timer(id)) timer(id)->enable(enable);
}
}
