/*
 * Drives an amplifier through one control pin: a millisecond low shuts it down, and a counted
 * pulse train wakes it with a chosen filter. A handle goes through alloc, init, power on and off
 * as needed, deinit and then free, which releases only the memory and leaves the pin as it is.
 */
#include "ns4168.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>

namespace {

// A pulse of the control line, and the low time that shuts it down.
constexpr uint32_t kPulseUs = 2;
constexpr uint32_t kShutdownMs = 1;

bool valid_hpf(Ns4168Hpf hpf) { return hpf >= Ns4168Hpf_28Hz && hpf <= Ns4168Hpf_20Hz && hpf != 2; }

} // namespace

extern "C" {

// Stores the pin pointer itself, so the GpioPin must outlive the handle.
NS4168* ns4168_alloc(const GpioPin* pin) {
    quor_check(pin);
    auto* handle = static_cast<NS4168*>(quor_malloc(sizeof(NS4168)));
    handle->gpio_pin = pin;
    return handle;
}

void ns4168_init(NS4168* handle) {
    quor_check(handle);
    quor_hal_gpio_write(handle->gpio_pin, false);
    quor_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf) {
    quor_check(handle);
    quor_check(valid_hpf(hpf));
    // The count has to start from shutdown, and the millisecond wait stays outside the critical
    // section.
    ns4168_power_off(handle);
    // The pulses are counted as one uninterrupted train.
    quor::CriticalSection cs;
    // Ns4168Hpf_65Hz is 4, so four pulses of 4 us take about 16 us before the pin stays high.
    for(int i = 0; i < (int)hpf; i++) {
        quor_hal_gpio_write(handle->gpio_pin, true);
        quor_delay_us(kPulseUs);
        quor_hal_gpio_write(handle->gpio_pin, false);
        quor_delay_us(kPulseUs);
    }
    quor_hal_gpio_write(handle->gpio_pin, true);
}

void ns4168_power_off(NS4168* handle) {
    quor_check(handle);
    quor_hal_gpio_write(handle->gpio_pin, false);
    quor_delay_ms(kShutdownMs);
}

void ns4168_deinit(NS4168* handle) {
    quor_check(handle);
    ns4168_power_off(handle);
    quor_hal_gpio_init_simple(handle->gpio_pin, GpioModeAnalog);
}

void ns4168_free(NS4168* handle) {
    quor_check(handle);
    quor_free(handle);
}
}
