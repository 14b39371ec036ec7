// STM32U5 port: pins (GPIO ports A..J), the pull configuration the power
// controller keeps in standby, and the external interrupt lines, as the
// reference manual lays out their registers.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board models the pins behind the same
// interface). Read-modify-write of the shared registers relies on the
// caller's critical section, as the pin driver takes one.
#include "u5_registers.h"

#include <quor_hal/port/quor_port_gpio.h>

using namespace u5;

namespace {

uintptr_t port_base(uint32_t port) { return kGpioA + port * kGpioStride; }

void field(uintptr_t reg, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t mask = ((1U << width) - 1U) << shift;
    reg32(reg) = (reg32(reg) & ~mask) | ((value << shift) & mask);
}

void bit(uintptr_t reg, uint32_t n, bool on) { field(reg, n, 1, on ? 1U : 0U); }

} // namespace

extern "C" {

void quor_port_gpio_set_mode(uint32_t port, uint32_t pin, uint32_t mode) {
    field(port_base(port) + kGpioModer, 2 * pin, 2, mode);
}
void quor_port_gpio_set_output_type(uint32_t port, uint32_t pin, bool open_drain) {
    bit(port_base(port) + kGpioOtyper, pin, open_drain);
}
void quor_port_gpio_set_speed(uint32_t port, uint32_t pin, uint32_t speed) {
    field(port_base(port) + kGpioOspeedr, 2 * pin, 2, speed);
}
void quor_port_gpio_set_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    field(port_base(port) + kGpioPupdr, 2 * pin, 2, pull);
}
void quor_port_gpio_set_alternate(uint32_t port, uint32_t pin, uint32_t af) {
    field(port_base(port) + kGpioAfrl + 4 * (pin / 8), 4 * (pin % 8), 4, af);
}
void quor_port_gpio_write(uint32_t port, uint32_t pin, bool high) {
    reg32(port_base(port) + kGpioBsrr) = high ? 1U << pin : 1U << (pin + 16);
}
bool quor_port_gpio_read(uint32_t port, uint32_t pin) { return (reg32(port_base(port) + kGpioIdr) >> pin) & 1U; }

void quor_port_pwr_set_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    uintptr_t up = kPwrPucra + 8 * port;
    bit(up, pin, pull == QuorPortGpioPullUp);
    bit(up + 4, pin, pull == QuorPortGpioPullDown);
}

void quor_port_exti_set_source(uint32_t line, uint32_t port) {
    field(kExtiExticr1 + 4 * (line / 4), 8 * (line % 4), 8, port);
}
uint32_t quor_port_exti_get_source(uint32_t line) {
    return (reg32(kExtiExticr1 + 4 * (line / 4)) >> (8 * (line % 4))) & 0xFFU;
}
void quor_port_exti_set_edges(uint32_t line, bool rising, bool falling) {
    bit(kExtiRtsr1, line, rising);
    bit(kExtiFtsr1, line, falling);
}
void quor_port_exti_set_interrupt_mask(uint32_t line, bool unmasked) { bit(kExtiImr1, line, unmasked); }
bool quor_port_exti_interrupt_unmasked(uint32_t line) { return (reg32(kExtiImr1) >> line) & 1U; }
void quor_port_exti_set_event_mask(uint32_t line, bool unmasked) { bit(kExtiEmr1, line, unmasked); }
bool quor_port_exti_rising_pending(uint32_t line) { return (reg32(kExtiRpr1) >> line) & 1U; }
bool quor_port_exti_falling_pending(uint32_t line) { return (reg32(kExtiFpr1) >> line) & 1U; }
void quor_port_exti_clear_rising(uint32_t line) { reg32(kExtiRpr1) = 1U << line; }
void quor_port_exti_clear_falling(uint32_t line) { reg32(kExtiFpr1) = 1U << line; }
}
