// How the display hardware of the board is wired: which pin carries which
// signal in which alternate function, which peripheral clock gates which
// model, which interrupt line each one raises. The models and the host port
// take every such fact from this one table.
#pragma once

#include <cstdint>

namespace sim {

struct PinRoute {
    uint8_t port; // A = 0 .. J = 9
    uint8_t pin;
    uint8_t af; // alternate function; kGpio for a plain pin
};
constexpr uint8_t kGpio = 0xFF;

// An enable bit of the reset and clock controller (register group, mask).
struct ClockGate {
    uint8_t group;
    uint32_t mask;
};

struct BoardWiring {
    // General-purpose DMA: channel n raises IRQ gpdma_irq[n].
    ClockGate gpdma1;
    uint32_t gpdma_irq[16];

    // Back display: an SSD1320 on SPI1.
    ClockGate spi1;
    uint32_t spi1_kernel_hz;
    PinRoute oled_sck, oled_mosi, oled_cs, oled_dc, oled_vcc_en, oled_fr;

    // Front display: the LED driver chain on OCTOSPI1 (dual line: IO0 data,
    // IO1 latch), the row shift register on SPI2, the scan timer TIM2 (its
    // CH2 drives the row latch) and the gray-scale clock timer TIM15.
    ClockGate octospi1;
    uint32_t octospi1_kernel_hz;
    PinRoute led_clk, led_data, led_latch;
    ClockGate spi2;
    PinRoute row_shift_clk, row_shift_data;
    ClockGate tim2;
    uint32_t tim2_irq;
    PinRoute row_latch;
    ClockGate tim15;
    PinRoute gsclk;
    uint32_t timer_kernel_hz;
    PinRoute led_power; // open-drain line, pulled up on the board
};

inline constexpr BoardWiring kWiring = {
    .gpdma1 = {0, 1U << 0},
    .gpdma_irq = {29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87},
    .spi1 = {6, 1U << 12},
    .spi1_kernel_hz = 160000000,
    .oled_sck = {0, 5, 5},
    .oled_mosi = {0, 7, 5},
    .oled_cs = {0, 6, kGpio},
    .oled_dc = {2, 4, kGpio},
    .oled_vcc_en = {2, 0, kGpio},
    .oled_fr = {2, 5, kGpio},
    .octospi1 = {3, 1U << 4},
    .octospi1_kernel_hz = 160000000,
    .led_clk = {1, 10, 10},
    .led_data = {1, 1, 10},
    .led_latch = {1, 0, 10},
    .spi2 = {4, 1U << 14},
    .row_shift_clk = {1, 13, 5},
    .row_shift_data = {2, 1, 3},
    .tim2 = {4, 1U << 0},
    .tim2_irq = 45,
    .row_latch = {0, 1, 1},
    .tim15 = {6, 1U << 16},
    .gsclk = {1, 2, 14},
    .timer_kernel_hz = 160000000,
    .led_power = {1, 12, kGpio},
};

} // namespace sim
