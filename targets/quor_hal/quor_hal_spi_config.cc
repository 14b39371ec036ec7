/*
 * Connects SPI1 and the back display to the generic SPI layer through two event callbacks: one
 * owns the bus's mutex and switches SPI1 on and off, the other sets up the display's pins and
 * starts or stops transfers. The bus and handle objects carry these callbacks, so the work happens
 * when the generic layer sends an event. Early init brings up the bus before its handle, and early
 * deinit undoes them in reverse.
 */
#include "quor_hal_spi_config.h"

#include "port/quor_port_spi.h"
#include "quor_hal_bus.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/mutex.h>

#define TAG "QuorHalSpiConfig"

namespace {

QuorMutex* spi_bus_1_mutex = nullptr;

void spi_bus_1_event(QuorHalSpiBus* bus, QuorHalSpiBusEvent event) {
    (void)bus;
    switch(event) {
    case QuorHalSpiBusEventInit:
        // The mutex exists only between Init and Deinit; a Lock or Unlock event outside that span
        // would pass a null pointer to the mutex calls.
        spi_bus_1_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case QuorHalSpiBusEventDeinit:
        quor_mutex_free(spi_bus_1_mutex);
        spi_bus_1_mutex = nullptr;
        break;
    // The wait has no timeout, so a caller blocks for as long as another holds the bus, and a
    // status other than Ok ends in the check instead of being reported.
    case QuorHalSpiBusEventLock: quor_check(quor_mutex_acquire(spi_bus_1_mutex, QuorWaitForever) == QuorStatusOk); break;
    case QuorHalSpiBusEventUnlock: quor_check(quor_mutex_release(spi_bus_1_mutex) == QuorStatusOk); break;
    // SPI1 is enabled from Activate to Deactivate only, not for the whole life of the bus.
    case QuorHalSpiBusEventActivate: quor_hal_bus_enable(QuorHalBusSPI1); break;
    case QuorHalSpiBusEventDeactivate: quor_hal_bus_disable(QuorHalBusSPI1); break;
    }
}

void back_display_handle_event(QuorHalSpiBusHandle* handle, QuorHalSpiBusHandleEvent event) {
    uint32_t spi = handle->bus->spi;
    switch(event) {
    case QuorHalSpiBusHandleEventInit:
        // Chip select high before the pin starts driving, so the display
        // never sees a select while the bus is idle.
        quor_hal_gpio_write(handle->cs, true);
        quor_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        quor_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn5);
        quor_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn5);
        break;
    case QuorHalSpiBusHandleEventDeinit:
        // Data and clock are released first, while chip select is still driven high, so the
        // display stays deselected as they go.
        quor_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
        quor_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        quor_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case QuorHalSpiBusHandleEventActivate:
        // The settings are written on each activation and before the enable, because this SPI
        // peripheral locks its configuration while it is enabled. Chip select falls last, once the
        // bus is ready to clock frames.
        quor_hal_spi_bus_configure(handle, &quor_hal_spi_preset_back_display);
        quor_port_spi_enable(spi, true);
        quor_port_spi_start(spi);
        quor_hal_gpio_write(handle->cs, false);
        break;
    case QuorHalSpiBusHandleEventDeactivate:
        quor_port_spi_enable(spi, false);
        quor_hal_gpio_write(handle->cs, true);
        break;
    }
}

} // namespace

extern "C" {

QuorHalSpiBus quor_hal_spi_bus_1 = {QuorPortSpi1, spi_bus_1_event, nullptr};

QuorHalSpiBusHandle quor_hal_spi_bus_handle_back_display = {
    &quor_hal_spi_bus_1, back_display_handle_event, nullptr, &gpio_back_display_mosi, &gpio_back_display_sck,
    &gpio_back_display_cs,
};

// Clock idle high with capture on the second edge is SPI mode 3; frames are 8 bits, sent most
// significant bit first.
const QuorHalSpiBusCfg quor_hal_spi_preset_back_display = {
    QuorHalSpiModeMaster,       QuorHalSpiTransferDirTxOnly, 8, QuorHalSpiClkPolarityHigh,
    QuorHalSpiClkPhaseSecondEdge, QuorHalSpiNssSoft,         2, QuorHalSpiBitOrderMsbFirst,
    QuorHalSpiCrcDisable,       0,
};

void quor_hal_spi_config_init_early(void) {
    quor_hal_spi_bus_init(&quor_hal_spi_bus_1);
    quor_hal_spi_bus_handle_init(&quor_hal_spi_bus_handle_back_display);
}

void quor_hal_spi_config_deinit_early(void) {
    quor_hal_spi_bus_handle_deinit(&quor_hal_spi_bus_handle_back_display);
    quor_hal_spi_bus_deinit(&quor_hal_spi_bus_1);
}

void quor_hal_spi_config_init(void) { QUOR_LOG_I(TAG, "Init OK"); }
}
