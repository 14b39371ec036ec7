// Resets: the whole system, and the radio co-processor.
#pragma once

extern "C" {

[[noreturn]] void quor_hal_power_reset(void);
// Pulses the co-processor's reset line; with `to_dfu` its boot-select line
// is held low so that it starts its bootloader.
void quor_hal_power_reset_917(bool to_dfu);
}
