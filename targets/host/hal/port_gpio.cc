// Host port: pins and external interrupt lines over the board's GPIO model.
#include <quor_hal/port/quor_port_gpio.h>
#include <sim/board/board.h>

using sim::Board;
using sim::GpioModel;

namespace {

GpioModel& gpio() { return Board::get().gpio; }

// Any value other than up or down, including an unknown one, becomes no pull. Both the run-time
// and the standby pulls are translated here.
GpioModel::Pull pull_of(uint32_t pull) {
    switch(pull) {
    case QuorPortGpioPullUp: return GpioModel::Pull::Up;
    case QuorPortGpioPullDown: return GpioModel::Pull::Down;
    default: return GpioModel::Pull::None;
    }
}

} // namespace

extern "C" {

void quor_port_gpio_set_mode(uint32_t port, uint32_t pin, uint32_t mode) {
    // The mode is cut to two bits and cast, not mapped as pulls are, so its numbers must match
    // GpioModel::Mode. A value of 5 would arrive as 1.
    gpio().set_mode(port, pin, (GpioModel::Mode)(mode & 3U));
}

void quor_port_gpio_set_output_type(uint32_t port, uint32_t pin, bool open_drain) {
    gpio().set_open_drain(port, pin, open_drain);
}

void quor_port_gpio_set_speed(uint32_t port, uint32_t pin, uint32_t speed) {
    // Narrowed to eight bits: 256 would reach the model as 0.
    gpio().set_speed(port, pin, (uint8_t)speed);
}

void quor_port_gpio_set_pull(uint32_t port, uint32_t pin, uint32_t pull) { gpio().set_pull(port, pin, pull_of(pull)); }

void quor_port_gpio_set_alternate(uint32_t port, uint32_t pin, uint32_t af) {
    gpio().set_alternate(port, pin, (uint8_t)af);
}

void quor_port_gpio_write(uint32_t port, uint32_t pin, bool high) { gpio().write(port, pin, high); }

// Adds no poll point of its own, unlike the DMA status reads, so a loop on this call should not
// count on it to let simulated time pass.
bool quor_port_gpio_read(uint32_t port, uint32_t pin) { return gpio().read(port, pin); }

void quor_port_pwr_set_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    // Goes to the model's standby setting, apart from the pull that quor_port_gpio_set_pull
    // changes.
    gpio().set_standby_pull(port, pin, pull_of(pull));
}

void quor_port_exti_set_source(uint32_t line, uint32_t port) { gpio().exti_set_source(line, port); }
uint32_t quor_port_exti_get_source(uint32_t line) { return gpio().exti_source(line); }
void quor_port_exti_set_edges(uint32_t line, bool rising, bool falling) {
    gpio().exti_set_edges(line, rising, falling);
}
// True lets the line's interrupt through; the argument is the unmasked state, not the mask.
void quor_port_exti_set_interrupt_mask(uint32_t line, bool unmasked) {
    gpio().exti_set_interrupt_mask(line, unmasked);
}
bool quor_port_exti_interrupt_unmasked(uint32_t line) { return gpio().exti_interrupt_unmasked(line); }
void quor_port_exti_set_event_mask(uint32_t line, bool unmasked) { gpio().exti_set_event_mask(line, unmasked); }
bool quor_port_exti_rising_pending(uint32_t line) { return gpio().exti_rising_pending(line); }
bool quor_port_exti_falling_pending(uint32_t line) { return gpio().exti_falling_pending(line); }
// The two bools choose the rising and the falling edge. Each clear function names just its own, so
// a handler that serves both edges has to call both.
void quor_port_exti_clear_rising(uint32_t line) { gpio().exti_clear(line, true, false); }
void quor_port_exti_clear_falling(uint32_t line) { gpio().exti_clear(line, false, true); }
}
