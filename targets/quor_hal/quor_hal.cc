/*
 * Brings the hardware layer up and down by calling each module's own routine in a fixed order,
 * keeping no state of its own. SystemInit leaves the clock in its reset state, the early stage
 * works at 4 MHz, and the full stage starts by moving to 160 MHz.
 */
#include "quor_hal.h"

#include "port/quor_port_cortex.h"

#include "quor_hal_bus.h"
#include "quor_hal_clock.h"
#include "quor_hal_cortex.h"
#include "quor_hal_dma.h"
#include "quor_hal_flash.h"
#include "quor_hal_gpio.h"
#include "quor_hal_i2c.h"
#include "quor_hal_interrupt.h"
#include "quor_hal_mpu.h"
#include "quor_hal_nvm.h"
#include "quor_hal_os.h"
#include "quor_hal_random.h"
#include "quor_hal_rtc.h"
#include "quor_hal_sai.h"
#include "quor_hal_sdmmc.h"
#include "quor_hal_serial_control.h"
#include "quor_hal_spi_config.h"
#include "quor_hal_usb.h"
#include "quor_hal_version.h"

// The start-up order is fixed (the boot sequence gives it).

extern "C" {

void SystemInit(void) {
    quor_port_cpu_init();
    quor_hal_clock_deinit_early();
}

void quor_hal_init_early(void) {
    quor_hal_cortex_init_early();
    quor_hal_mpu_init_early();
    quor_hal_clock_init_early();
    // Has to precede every init that switches on an APB peripheral, because it puts them all back
    // in reset with their clocks off.
    quor_hal_bus_init_early();
    quor_hal_dma_init_early();
    quor_hal_resources_init_early();
    quor_hal_os_init();
    quor_hal_spi_config_init_early();
    quor_hal_i2c_init_early();
    quor_hal_rtc_init_early();
    quor_hal_nvm_init_early();
    quor_hal_version_init();
}

// Takes the modules it covers in the reverse of their early init order, so the clock goes last.
void quor_hal_deinit_early(void) {
    quor_hal_rtc_deinit_early();
    quor_hal_i2c_deinit_early();
    quor_hal_resources_deinit_early();
    quor_hal_dma_deinit_early();
    quor_hal_bus_deinit_early();
    quor_hal_clock_deinit_early();
}

void quor_hal_init(void) {
    // Goes first because asking for the SDMMC or SAI kernel frequency crashes until this has run.
    quor_hal_clock_init();
    quor_hal_serial_control_init();
    quor_hal_nvm_init();
    quor_hal_sdmmc_init(false);
    quor_hal_random_init();
    quor_hal_rtc_init();
    quor_hal_interrupt_init();
    quor_hal_flash_init();
    quor_hal_spi_config_init();
    quor_hal_i2c_init();
    quor_hal_usb_init();
    quor_hal_sai_init();
}
}
