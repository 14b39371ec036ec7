// The board's SPI buses and the devices on them: bus 1 (SPI1) with the back
// display's SSD1320 as its only device.
#pragma once

#include "quor_hal_spi.h"

extern "C" {

extern QuorHalSpiBus quor_hal_spi_bus_1;
extern QuorHalSpiBusHandle quor_hal_spi_bus_handle_back_display;
extern const QuorHalSpiBusCfg quor_hal_spi_preset_back_display;

// Early init: bus 1 (its lock) and the back display's handle (chip select
// high, data and clock pins to the bus).
void quor_hal_spi_config_init_early(void);
void quor_hal_spi_config_deinit_early(void);
void quor_hal_spi_config_init(void);
}
