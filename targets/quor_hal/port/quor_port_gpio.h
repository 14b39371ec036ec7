// Pins and external interrupt lines as the GPIO driver programs them
// (register level). Ports are numbered A = 0 .. J = 9, pins and lines 0..15.
#pragma once

#include <cstdint>

extern "C" {

// MODER encoding.
enum : uint32_t {
    QuorPortGpioModeInput = 0,
    QuorPortGpioModeOutput = 1,
    QuorPortGpioModeAlternate = 2,
    QuorPortGpioModeAnalog = 3,
};

// PUPDR encoding.
enum : uint32_t {
    QuorPortGpioPullNone = 0,
    QuorPortGpioPullUp = 1,
    QuorPortGpioPullDown = 2,
};

void quor_port_gpio_set_mode(uint32_t port, uint32_t pin, uint32_t mode);
void quor_port_gpio_set_output_type(uint32_t port, uint32_t pin, bool open_drain);
void quor_port_gpio_set_speed(uint32_t port, uint32_t pin, uint32_t speed);
void quor_port_gpio_set_pull(uint32_t port, uint32_t pin, uint32_t pull);
void quor_port_gpio_set_alternate(uint32_t port, uint32_t pin, uint32_t af);
void quor_port_gpio_write(uint32_t port, uint32_t pin, bool high);
bool quor_port_gpio_read(uint32_t port, uint32_t pin);
// The power controller's pull-up / pull-down configuration of the pin (kept
// in standby and shutdown).
void quor_port_pwr_set_pull(uint32_t port, uint32_t pin, uint32_t pull);

// External interrupt lines: the port a line listens to, its edges, its
// interrupt and event masks and its pending flags.
void quor_port_exti_set_source(uint32_t line, uint32_t port);
uint32_t quor_port_exti_get_source(uint32_t line);
void quor_port_exti_set_edges(uint32_t line, bool rising, bool falling);
void quor_port_exti_set_interrupt_mask(uint32_t line, bool unmasked);
bool quor_port_exti_interrupt_unmasked(uint32_t line);
void quor_port_exti_set_event_mask(uint32_t line, bool unmasked);
bool quor_port_exti_rising_pending(uint32_t line);
bool quor_port_exti_falling_pending(uint32_t line);
void quor_port_exti_clear_rising(uint32_t line);
void quor_port_exti_clear_falling(uint32_t line);
}
