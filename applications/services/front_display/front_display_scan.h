// The front matrix's row scan, all in hardware once started: the scan timer
// (TIM2, one period per scan line, its CH2 the row latch), the gray-scale
// clock timer (TIM15, a burst of 138 pulses per line) and the row shift
// register on SPI2, fed one byte of the scan order table per line by a
// circular DMA list. The scan timer's compare 1 is the point at which frame
// data may start.
#pragma once

#include <cstdint>

extern "C" {

#define FRONT_DISPLAY_SCAN_LINES 24

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
// Row outputs on (the scan table) or off (every line deselected).
void front_display_scan_output_enable(bool enable);
// Arms the synchronisation point: at the end of the current scan cycle, the
// next compare 1 calls front_display_driver_sync().
void front_display_scan_data_sync_enable(void);

// The scan timer's vector.
void TIM2_IRQHandler(void);
}
