// The front display's power line (PB12): an open-drain output with pull-up
// that is also watched for both edges, so that another circuit can switch
// the display off by pulling it low and the display service notices.
#pragma once

#include "quor_hal_gpio.h"

extern "C" {

void quor_hal_display_power_pin_init(void);
bool quor_hal_display_power_pin_read(void);
// The callback runs in interrupt context on every edge of the line.
void quor_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void quor_hal_display_power_pin_interrupt_enable(void);
void quor_hal_display_power_pin_interrupt_disable(void);
// Releases the line: the pull-up takes it high (power on) unless someone
// else holds it low.
void quor_hal_display_power_enable(void);
// Drives the line low: power off.
void quor_hal_display_power_disable(void);
}
