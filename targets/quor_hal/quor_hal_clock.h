// Clock tree: 4 MHz at reset, 160 MHz from PLL1 after full init.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    QuorHalClockHwSdMmc12 = 0,
    QuorHalClockHwSAI1 = 1,
} QuorHalClockHW;

void quor_hal_clock_init_early(void);
void quor_hal_clock_deinit_early(void);
void quor_hal_clock_init(void);
uint32_t quor_hal_clock_get_freq(QuorHalClockHW hw);
uint32_t quor_hal_clock_get_system_freq(void);
}
