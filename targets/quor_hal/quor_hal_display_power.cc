#include "quor_hal_display_power.h"

extern "C" {

void quor_hal_display_power_pin_init(void) {
    // The edges are armed first; the output configuration that follows keeps
    // them because no callback has unmasked the line yet.
    quor_hal_gpio_init(&gpio_front_display_power, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // Released before it becomes an output: a low glitch here would be taken
    // for another circuit switching the display off.
    quor_hal_gpio_write(&gpio_front_display_power, true);
    quor_hal_gpio_init(&gpio_front_display_power, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

bool quor_hal_display_power_pin_read(void) { return quor_hal_gpio_read(&gpio_front_display_power); }

void quor_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    quor_hal_gpio_add_int_callback(&gpio_front_display_power, callback, context);
}

void quor_hal_display_power_pin_interrupt_enable(void) { quor_hal_gpio_enable_int_callback(&gpio_front_display_power); }

void quor_hal_display_power_pin_interrupt_disable(void) {
    quor_hal_gpio_disable_int_callback(&gpio_front_display_power);
}

void quor_hal_display_power_enable(void) { quor_hal_gpio_write(&gpio_front_display_power, true); }

void quor_hal_display_power_disable(void) { quor_hal_gpio_write(&gpio_front_display_power, false); }
}
