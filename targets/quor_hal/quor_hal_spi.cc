/*
 * Shares an SPI bus between device handles and sends bytes on it by polling. The hardware-specific
 * steps sit in two callbacks, one for the bus and one for the device handle, which the functions
 * here call with events in a fixed order. quor_hal_spi_acquire records the handle as the bus's
 * current one, and transfers and configuration assert that it still is until quor_hal_spi_release.
 */
#include "quor_hal_spi.h"

#include "port/quor_port_spi.h"

#include <quor/core/check.h>

extern "C" {

void quor_hal_spi_bus_init(QuorHalSpiBus* bus) {
    quor_assert(bus);
    quor_assert(bus->callback);
    bus->callback(bus, QuorHalSpiBusEventInit);
}

void quor_hal_spi_bus_deinit(QuorHalSpiBus* bus) {
    quor_assert(bus);
    quor_assert(bus->callback);
    bus->callback(bus, QuorHalSpiBusEventDeinit);
}

void quor_hal_spi_bus_handle_init(QuorHalSpiBusHandle* handle) {
    quor_assert(handle);
    quor_assert(handle->callback);
    handle->callback(handle, QuorHalSpiBusHandleEventInit);
}

void quor_hal_spi_bus_handle_deinit(QuorHalSpiBusHandle* handle) {
    quor_assert(handle);
    quor_assert(handle->callback);
    handle->callback(handle, QuorHalSpiBusHandleEventDeinit);
}

void quor_hal_spi_acquire(QuorHalSpiBusHandle* handle) {
    quor_assert(handle);
    QuorHalSpiBus* bus = handle->bus;
    quor_assert(bus);
    // The lock comes first, so current_handle is only checked and changed by the thread that holds
    // the bus.
    bus->callback(bus, QuorHalSpiBusEventLock);
    bus->callback(bus, QuorHalSpiBusEventActivate);
    quor_assert(bus->current_handle == nullptr);
    // Set before the handle's Activate event, since quor_hal_spi_bus_configure, if called from
    // that callback, asserts that the handle is current.
    bus->current_handle = handle;
    handle->callback(handle, QuorHalSpiBusHandleEventActivate);
}

// Undoes acquire in reverse order; a handle that does not hold the bus fails the assert.
void quor_hal_spi_release(QuorHalSpiBusHandle* handle) {
    quor_assert(handle);
    QuorHalSpiBus* bus = handle->bus;
    quor_assert(bus);
    quor_assert(bus->current_handle == handle);
    // Runs while the handle is still current and the bus still active, so the callback can work
    // with the peripheral.
    handle->callback(handle, QuorHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, QuorHalSpiBusEventDeactivate);
    // Unlocking comes last, so the next acquirer finds current_handle null.
    bus->callback(bus, QuorHalSpiBusEventUnlock);
}

bool quor_hal_spi_bus_tx(QuorHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    quor_assert(handle);
    quor_assert(handle->bus->current_handle == handle);
    quor_assert(buffer);
    quor_assert(size > 0);
    uint32_t spi = handle->bus->spi;
    for(size_t i = 0; i < size; i++) {
        while(!quor_port_spi_tx_room(spi)) {
        }
        quor_port_spi_write(spi, buffer[i]);
    }
    // Room in the transmitter does not mean the bytes are out; without this wait, a release could
    // end the transfer before the last one is sent.
    while(!quor_port_spi_tx_complete(spi)) {
    }
    quor_port_spi_clear_flags(spi);
    return true;
}

// Translates the generic settings into the port layer's structure. On a running peripheral it
// returns without applying anything and without telling the caller, so disable it first to change
// the format.
void quor_hal_spi_bus_configure(QuorHalSpiBusHandle* handle, const QuorHalSpiBusCfg* cfg) {
    quor_assert(handle);
    quor_assert(cfg);
    quor_assert(handle->bus->current_handle == handle);
    uint32_t spi = handle->bus->spi;
    // The frame format registers are locked while the peripheral runs.
    if(quor_port_spi_enabled(spi)) return;
    QuorPortSpiConfig c = {};
    c.master = cfg->mode == QuorHalSpiModeMaster;
    c.direction = (uint8_t)cfg->transfer_dir;
    c.data_bits = cfg->data_width;
    c.clock_polarity_high = cfg->clk_polarity == QuorHalSpiClkPolarityHigh;
    c.clock_phase_second_edge = cfg->clk_phase == QuorHalSpiClkPhaseSecondEdge;
    c.software_nss = cfg->nss_mode == QuorHalSpiNssSoft;
    c.prescaler = cfg->baud_prescaller;
    c.lsb_first = cfg->bit_order == QuorHalSpiBitOrderLsbFirst;
    c.crc = cfg->crc_mode == QuorHalSpiCrcEnable;
    c.crc_polynomial = cfg->crc_poly;
    quor_port_spi_configure(spi, &c);
}
}
