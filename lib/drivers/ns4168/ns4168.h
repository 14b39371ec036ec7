// NS4168 class-D amplifier behind the I2S interface: one control pin that
// keeps it shut down while low.
#pragma once

#include <quor_hal/quor_hal_gpio.h>

extern "C" {

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

// High-pass filter codes of the amplifier (there is no code 2).
typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

NS4168* ns4168_alloc(const GpioPin* pin);
// The pin low first, then a push-pull output: the amplifier stays off and
// never sees a glitch high.
void ns4168_init(NS4168* handle);
// Wakes the amplifier with `hpf` as its high-pass filter: the code as that
// many short pulses on the control pin, then the pin held high.
void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf);
// The pin low long enough for the amplifier to shut down.
void ns4168_power_off(NS4168* handle);
// Off, and the pin back to analog.
void ns4168_deinit(NS4168* handle);
void ns4168_free(NS4168* handle);
}
