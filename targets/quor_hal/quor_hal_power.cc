#include "quor_hal_power.h"

#include "quor_hal_cortex.h"
#include "quor_hal_gpio.h"

#include <quor/core/kernel.h>

namespace {

constexpr uint32_t kResetPulseMs = 20;
// Time the bootloader needs to sample the boot-select line after reset.
constexpr uint32_t kBootSelectHoldMs = 150;

} // namespace

extern "C" {

void quor_hal_power_reset(void) { quor_hal_cortex_system_reset(); }

void quor_hal_power_reset_917(bool to_dfu) {
    quor_hal_gpio_write(&gpio_917_boot_select, true);
    quor_hal_gpio_write(&gpio_917_reset, true);
    quor_hal_gpio_init_simple(&gpio_917_boot_select, GpioModeOutputPushPull);
    quor_hal_gpio_init_simple(&gpio_917_reset, GpioModeOutputPushPull);
    if(to_dfu) quor_hal_gpio_write(&gpio_917_boot_select, false);
    quor_hal_gpio_write(&gpio_917_reset, false);
    quor_delay_ms(kResetPulseMs);
    quor_hal_gpio_write(&gpio_917_reset, true);
    if(to_dfu) quor_delay_ms(kBootSelectHoldMs);
    // High impedance: the co-processor's own pull-ups hold both lines.
    quor_hal_gpio_init_simple(&gpio_917_boot_select, GpioModeAnalog);
    quor_hal_gpio_init_simple(&gpio_917_reset, GpioModeAnalog);
}
}
