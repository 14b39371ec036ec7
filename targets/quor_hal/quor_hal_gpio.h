// GPIO: pin configuration, pin levels, per-pin-number edge interrupts and
// the board's pins by role.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    GpioPortA = 0,
    GpioPortB,
    GpioPortC,
    GpioPortD,
    GpioPortE,
    GpioPortF,
    GpioPortG,
    GpioPortH,
    GpioPortI,
    GpioPortJ,
    GpioPortCount,
} GpioPort;

typedef struct {
    GpioPort port;
    uint16_t pin; // one bit: 1 << pin number
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef enum {
    GpioAltFn0 = 0,
    GpioAltFn1,
    GpioAltFn2,
    GpioAltFn3,
    GpioAltFn4,
    GpioAltFn5,
    GpioAltFn6,
    GpioAltFn7,
    GpioAltFn8,
    GpioAltFn9,
    GpioAltFn10,
    GpioAltFn11,
    GpioAltFn12,
    GpioAltFn13,
    GpioAltFn14,
    GpioAltFn15,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

void quor_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void quor_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
void quor_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

void quor_hal_gpio_write(const GpioPin* pin, bool state);
bool quor_hal_gpio_read(const GpioPin* pin);

// One callback per pin number, shared by all ports as the interrupt lines
// are; it runs in interrupt context.
void quor_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
void quor_hal_gpio_remove_int_callback(const GpioPin* pin);
void quor_hal_gpio_enable_int_callback(const GpioPin* pin);
void quor_hal_gpio_disable_int_callback(const GpioPin* pin);

// Clocks of the ten ports and the sixteen line interrupts in the interrupt
// controller.
void quor_hal_resources_init_early(void);
void quor_hal_resources_deinit_early(void);

// Vector handlers of the sixteen lines.
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);

// Pins by role.
extern const GpioPin gpio_front_display_ospi_clk; // driver data clock
extern const GpioPin gpio_front_display_ospi_d0; // driver serial data
extern const GpioPin gpio_front_display_ospi_d1; // driver latch
extern const GpioPin gpio_front_display_gsclk;
extern const GpioPin gpio_front_display_row_latch;
extern const GpioPin gpio_front_display_row_shift_clk;
extern const GpioPin gpio_front_display_row_shift_data;
extern const GpioPin gpio_front_display_power;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_back_display_fr; // frame sync
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_sck;
extern const GpioPin gpio_back_display_mosi;
extern const GpioPin gpio_audio_enable;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2c_sda;
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_usb_cc1;
extern const GpioPin gpio_usb_cc2;
extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_sdmmc_cmd;
extern const GpioPin gpio_sdmmc_ck;
extern const GpioPin gpio_sdmmc_d0;
extern const GpioPin gpio_sdmmc_d1;
extern const GpioPin gpio_sdmmc_d2;
extern const GpioPin gpio_sdmmc_d3;
extern const GpioPin gpio_charger_int;
extern const GpioPin gpio_917_swo;
extern const GpioPin gpio_917_reset;
// The co-processor samples its SWO pin when it leaves reset: held low, it
// starts its ROM bootloader instead of its firmware.
extern const GpioPin gpio_917_boot_select;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_log_usart_rx;
extern const GpioPin gpio_log_usart_tx;
}
