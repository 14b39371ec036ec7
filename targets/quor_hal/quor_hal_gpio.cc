/*
 * Configures pins, reads and writes their levels, and dispatches edge interrupts to callbacks.
 * Every pin argument goes through one validation that turns its bit mask into a pin number, which
 * also selects the interrupt line and the callback slot. Receiving interrupts takes two steps:
 * initialising the pin in an interrupt mode routes the line and sets its edges, and adding a
 * callback then unmasks it. Port clocks must be enabled by the early resource setup before pins
 * are configured. Configuration and callback changes run in critical sections because the slots
 * are shared with the interrupt handlers.
 */
#include "quor_hal_gpio.h"

#include "port/quor_port.h"
#include "port/quor_port_gpio.h"
#include "quor_hal_bus.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>

namespace {

// A null callback marks the slot as free.
struct GpioInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// One slot per pin number: the sixteen interrupt lines are shared by all
// ports, so PA5 and PC5 cannot both have a callback.
GpioInterrupt gpio_interrupt[16] = {};

constexpr uint32_t kExtiIrqBase = 11; // EXTI0 .. EXTI15 are IRQ 11 .. 26
constexpr uint32_t kExtiPriority = 10; // the registry's normal priority

// The array is sized by GpioPortCount, so a port added to the enum without a bus here leaves a
// zero-filled entry that the clock loops would still use.
constexpr QuorHalBus kPortBus[GpioPortCount] = {
    QuorHalBusGPIOA, QuorHalBusGPIOB, QuorHalBusGPIOC, QuorHalBusGPIOD, QuorHalBusGPIOE,
    QuorHalBusGPIOF, QuorHalBusGPIOG, QuorHalBusGPIOH, QuorHalBusGPIOI, QuorHalBusGPIOJ,
};

// Clearing the lowest set bit leaves zero only when there was just one: 0x20 & 0x1F is 0, but 0x30
// & 0x2F is 0x20.
bool single_bit(uint16_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// Returns the index of the single set bit, so a mask of 0x0020 gives 5. A null pin, an unknown
// port, or a mask with no bit or several bits is fatal.
uint32_t pin_number(const GpioPin* pin) {
    quor_check(pin, "Invalid argument");
    quor_check((uint32_t)pin->port < GpioPortCount, "Invalid argument");
    quor_check(single_bit(pin->pin), "Invalid argument");
    return (uint32_t)__builtin_ctz(pin->pin);
}

// These range tests rely on the enum order: interrupt modes are 6 to 8 and event modes 9 to 11. A
// mode inserted between them would be misclassified.
bool is_interrupt_mode(GpioMode mode) { return mode >= GpioModeInterruptRise && mode <= GpioModeInterruptRiseFall; }
bool is_event_mode(GpioMode mode) { return mode >= GpioModeEventRise && mode <= GpioModeEventRiseFall; }
bool is_alternate_mode(GpioMode mode) {
    return mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain;
}

// Runs in interrupt context. The two edges have separate pending flags, so the callback runs twice
// when both are set, and it is not told which edge it serves. With an empty slot the flag is still
// cleared, so the interrupt does not fire again for it.
void exti_handle(uint32_t line) {
    GpioInterrupt& slot = gpio_interrupt[line];
    if(quor_port_exti_rising_pending(line)) {
        if(slot.callback) slot.callback(slot.context);
        quor_port_exti_clear_rising(line);
    }
    if(quor_port_exti_falling_pending(line)) {
        if(slot.callback) slot.callback(slot.context);
        quor_port_exti_clear_falling(line);
    }
}

} // namespace

extern "C" {

void quor_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    uint32_t n = pin_number(pin);
    uint32_t port = (uint32_t)pin->port;
    // Arguments are range-checked before any register is touched. The unsigned casts make a
    // negative enum value fail as well.
    quor_check((uint32_t)pull <= GpioPullDown, "Incorrect GpioPull");
    quor_check((uint32_t)mode <= GpioModeEventRiseFall, "Invalid argument");
    quor_check((uint32_t)speed <= GpioSpeedVeryHigh, "Invalid argument");
    quor_check((uint32_t)alt_fn <= GpioAltFnUnused, "Invalid argument");

    quor::CriticalSection cs;
    quor_port_gpio_set_speed(port, n, speed);
    quor_port_gpio_set_pull(port, n, pull);
    // The power controller gets the same pull setting as the port, so the two have to change
    // together.
    quor_port_pwr_set_pull(port, n, pull);

    if(is_interrupt_mode(mode) || is_event_mode(mode)) {
        bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall || mode == GpioModeEventRise ||
                    mode == GpioModeEventRiseFall;
        bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall || mode == GpioModeEventFall ||
                    mode == GpioModeEventRiseFall;
        quor_port_gpio_set_mode(port, n, QuorPortGpioModeInput);
        // Selecting the source takes the line over from whichever port had it: configuring PC5 for
        // interrupts ends those of PA5.
        quor_port_exti_set_source(n, port);
        quor_port_exti_set_edges(n, rise, fall);
        // An interrupt line is unmasked by the callback that serves it
        // (quor_hal_gpio_add_int_callback); an event line has no callback.
        quor_port_exti_set_event_mask(n, is_event_mode(mode));
        return;
    }

    // The line may still be armed by an earlier interrupt configuration of
    // this very pin; an input that is no longer one must not fire it.
    if(quor_port_exti_get_source(n) == port && quor_port_exti_interrupt_unmasked(n)) {
        // The line is masked first, then its pending flags and edges are cleared, so no old edge
        // is left behind. The callback slot stays filled until quor_hal_gpio_remove_int_callback
        // empties it.
        quor_port_exti_set_interrupt_mask(n, false);
        quor_port_exti_clear_rising(n);
        quor_port_exti_clear_falling(n);
        quor_port_exti_set_edges(n, false, false);
    }

    // The function number is set before the pin enters alternate mode, so it does not briefly
    // carry the previously selected function. GpioAltFnUnused is accepted by the range check but
    // fatal for these modes.
    if(is_alternate_mode(mode)) {
        quor_check(alt_fn != GpioAltFnUnused, "Invalid argument");
        quor_port_gpio_set_alternate(port, n, alt_fn);
    }
    switch(mode) {
    case GpioModeInput: quor_port_gpio_set_mode(port, n, QuorPortGpioModeInput); break;
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain:
        // The output type comes before the mode for the same reason: an open-drain pin must not
        // drive high for a moment as push-pull.
        quor_port_gpio_set_output_type(port, n, mode == GpioModeOutputOpenDrain);
        quor_port_gpio_set_mode(port, n, QuorPortGpioModeOutput);
        break;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain:
        quor_port_gpio_set_output_type(port, n, mode == GpioModeAltFunctionOpenDrain);
        quor_port_gpio_set_mode(port, n, QuorPortGpioModeAlternate);
        break;
    // Only GpioModeAnalog arrives here, since interrupt and event modes have already returned and
    // larger values were rejected.
    default: quor_port_gpio_set_mode(port, n, QuorPortGpioModeAnalog); break;
    }
}

// Alternate modes are excluded because no function number can be passed here; they need
// quor_hal_gpio_init_ex.
void quor_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    quor_assert(!is_alternate_mode(mode));
    quor_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void quor_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    quor_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void quor_hal_gpio_write(const GpioPin* pin, bool state) {
    uint32_t n = pin_number(pin);
    quor_port_gpio_write((uint32_t)pin->port, n, state);
}

bool quor_hal_gpio_read(const GpioPin* pin) {
    uint32_t n = pin_number(pin);
    return quor_port_gpio_read((uint32_t)pin->port, n);
}

// The pin should already be initialised in an interrupt mode, since neither source nor edges are
// set here. A pin number has one owner at a time: adding a second callback asserts, even for
// another port.
void quor_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    quor_assert(pin);
    quor_assert(callback);
    uint32_t n = pin_number(pin);
    quor::CriticalSection cs;
    GpioInterrupt& slot = gpio_interrupt[n];
    quor_assert(slot.callback == nullptr);
    slot.callback = callback;
    slot.context = context;
    quor_port_nvic_set_priority(kExtiIrqBase + n, kExtiPriority);
    quor_port_nvic_enable(kExtiIrqBase + n);
    // Unmasking comes last, when the callback, its context and the priority are all in place.
    quor_port_exti_set_interrupt_mask(n, true);
}

// Masks the line before emptying the slot. Only the pin number counts, so passing PA5 also removes
// a callback that was added for PC5.
void quor_hal_gpio_remove_int_callback(const GpioPin* pin) {
    quor_assert(pin);
    uint32_t n = pin_number(pin);
    quor::CriticalSection cs;
    quor_port_exti_set_interrupt_mask(n, false);
    gpio_interrupt[n].callback = nullptr;
    gpio_interrupt[n].context = nullptr;
}

// Undoes quor_hal_gpio_disable_int_callback, which masks the line but keeps the callback and
// context in the slot.
void quor_hal_gpio_enable_int_callback(const GpioPin* pin) {
    quor_assert(pin);
    uint32_t n = pin_number(pin);
    quor::CriticalSection cs;
    quor_port_exti_set_interrupt_mask(n, true);
}

void quor_hal_gpio_disable_int_callback(const GpioPin* pin) {
    quor_assert(pin);
    uint32_t n = pin_number(pin);
    quor::CriticalSection cs;
    quor_port_exti_set_interrupt_mask(n, false);
}

// Enabling a line in the interrupt controller does not make it fire yet; its own mask is lifted
// when a callback is added.
void quor_hal_resources_init_early(void) {
    for(QuorHalBus bus : kPortBus) quor_hal_bus_enable(bus);
    for(uint32_t line = 0; line < 16; line++) {
        quor_port_nvic_set_priority(kExtiIrqBase + line, kExtiPriority);
        quor_port_nvic_enable(kExtiIrqBase + line);
    }
}

void quor_hal_resources_deinit_early(void) {
    for(QuorHalBus bus : kPortBus) quor_hal_bus_disable(bus);
}

void EXTI0_IRQHandler(void) { exti_handle(0); }
void EXTI1_IRQHandler(void) { exti_handle(1); }
void EXTI2_IRQHandler(void) { exti_handle(2); }
void EXTI3_IRQHandler(void) { exti_handle(3); }
void EXTI4_IRQHandler(void) { exti_handle(4); }
void EXTI5_IRQHandler(void) { exti_handle(5); }
void EXTI6_IRQHandler(void) { exti_handle(6); }
void EXTI7_IRQHandler(void) { exti_handle(7); }
void EXTI8_IRQHandler(void) { exti_handle(8); }
void EXTI9_IRQHandler(void) { exti_handle(9); }
void EXTI10_IRQHandler(void) { exti_handle(10); }
void EXTI11_IRQHandler(void) { exti_handle(11); }
void EXTI12_IRQHandler(void) { exti_handle(12); }
void EXTI13_IRQHandler(void) { exti_handle(13); }
void EXTI14_IRQHandler(void) { exti_handle(14); }
void EXTI15_IRQHandler(void) { exti_handle(15); }

// Stores the pin as a mask: GPIO_PIN(B, 10) becomes {GpioPortB, 0x0400}.
#define GPIO_PIN(port, n) {GpioPort##port, (uint16_t)(1U << (n))}

// Constants have internal linkage in C++ by default; the extern declarations in the header are
// what make these visible to other sources.
const GpioPin gpio_front_display_ospi_clk = GPIO_PIN(B, 10);
const GpioPin gpio_front_display_ospi_d0 = GPIO_PIN(B, 1);
const GpioPin gpio_front_display_ospi_d1 = GPIO_PIN(B, 0);
const GpioPin gpio_front_display_gsclk = GPIO_PIN(B, 2);
const GpioPin gpio_front_display_row_latch = GPIO_PIN(A, 1);
const GpioPin gpio_front_display_row_shift_clk = GPIO_PIN(B, 13);
const GpioPin gpio_front_display_row_shift_data = GPIO_PIN(C, 1);
const GpioPin gpio_front_display_power = GPIO_PIN(B, 12);
const GpioPin gpio_back_display_vcc_en = GPIO_PIN(C, 0);
const GpioPin gpio_back_display_fr = GPIO_PIN(C, 5);
const GpioPin gpio_back_display_dc = GPIO_PIN(C, 4);
const GpioPin gpio_back_display_cs = GPIO_PIN(A, 6);
const GpioPin gpio_back_display_sck = GPIO_PIN(A, 5);
const GpioPin gpio_back_display_mosi = GPIO_PIN(A, 7);
const GpioPin gpio_audio_enable = GPIO_PIN(H, 3);
const GpioPin gpio_i2s_sd = GPIO_PIN(A, 10);
const GpioPin gpio_i2s_sck = GPIO_PIN(A, 8);
const GpioPin gpio_i2s_fs = GPIO_PIN(A, 9);
const GpioPin gpio_i2c_sda = GPIO_PIN(B, 9);
const GpioPin gpio_i2c_scl = GPIO_PIN(B, 8);
const GpioPin gpio_usb_cc1 = GPIO_PIN(A, 15);
const GpioPin gpio_usb_cc2 = GPIO_PIN(B, 15);
const GpioPin gpio_usb_dp = GPIO_PIN(A, 12);
const GpioPin gpio_usb_dm = GPIO_PIN(A, 11);
const GpioPin gpio_sdmmc_cmd = GPIO_PIN(D, 2);
const GpioPin gpio_sdmmc_ck = GPIO_PIN(C, 12);
const GpioPin gpio_sdmmc_d0 = GPIO_PIN(C, 8);
const GpioPin gpio_sdmmc_d1 = GPIO_PIN(C, 9);
const GpioPin gpio_sdmmc_d2 = GPIO_PIN(C, 10);
const GpioPin gpio_sdmmc_d3 = GPIO_PIN(C, 11);
const GpioPin gpio_charger_int = GPIO_PIN(C, 6);
const GpioPin gpio_917_swo = GPIO_PIN(C, 7);
const GpioPin gpio_917_reset = GPIO_PIN(A, 4);
// The same physical pin as gpio_917_swo, PC7: configuring one role replaces the other.
const GpioPin gpio_917_boot_select = GPIO_PIN(C, 7);
const GpioPin gpio_usart1_rx = GPIO_PIN(B, 7);
const GpioPin gpio_usart1_tx = GPIO_PIN(B, 6);
const GpioPin gpio_usart1_rts = GPIO_PIN(B, 3);
const GpioPin gpio_usart1_cts = GPIO_PIN(B, 4);
const GpioPin gpio_usart2_rx = GPIO_PIN(A, 3);
const GpioPin gpio_usart2_tx = GPIO_PIN(A, 2);
const GpioPin gpio_log_usart_rx = GPIO_PIN(C, 2);
const GpioPin gpio_log_usart_tx = GPIO_PIN(C, 3);
}
