// SPI buses shared by handle: a device's handle acquires the bus (its lock,
// clock, the device's frame format and chip select), transfers, and
// releases it. A bus used by a handle that does not hold it is a fatal
// check.
#pragma once

#include "quor_hal_gpio.h"

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct QuorHalSpiBus QuorHalSpiBus;
typedef struct QuorHalSpiBusHandle QuorHalSpiBusHandle;

typedef enum {
    QuorHalSpiBusEventInit,
    QuorHalSpiBusEventDeinit,
    QuorHalSpiBusEventLock,
    QuorHalSpiBusEventUnlock,
    QuorHalSpiBusEventActivate,
    QuorHalSpiBusEventDeactivate,
} QuorHalSpiBusEvent;

typedef void (*QuorHalSpiBusEventCallback)(QuorHalSpiBus* bus, QuorHalSpiBusEvent event);

typedef enum {
    QuorHalSpiBusHandleEventInit,
    QuorHalSpiBusHandleEventDeinit,
    QuorHalSpiBusHandleEventActivate,
    QuorHalSpiBusHandleEventDeactivate,
} QuorHalSpiBusHandleEvent;

typedef void (*QuorHalSpiBusHandleEventCallback)(QuorHalSpiBusHandle* handle, QuorHalSpiBusHandleEvent event);

struct QuorHalSpiBus {
    uint32_t spi; // QuorPortSpi1, QuorPortSpi2
    QuorHalSpiBusEventCallback callback;
    QuorHalSpiBusHandle* current_handle;
};

struct QuorHalSpiBusHandle {
    QuorHalSpiBus* bus;
    QuorHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; // null: no data in
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

typedef enum {
    QuorHalSpiModeSlave = 0,
    QuorHalSpiModeMaster = 1,
} QuorHalSpiMode;

typedef enum {
    QuorHalSpiTransferDirFullDuplex = 0,
    QuorHalSpiTransferDirTxOnly = 1,
    QuorHalSpiTransferDirRxOnly = 2,
    QuorHalSpiTransferDirHalfDuplex = 3,
} QuorHalSpiTransferDir;

typedef enum {
    QuorHalSpiClkPolarityLow = 0,
    QuorHalSpiClkPolarityHigh = 1,
} QuorHalSpiClkPolarity;

typedef enum {
    QuorHalSpiClkPhaseFirstEdge = 0,
    QuorHalSpiClkPhaseSecondEdge = 1,
} QuorHalSpiClkPhase;

typedef enum {
    QuorHalSpiNssSoft = 0,
    QuorHalSpiNssHardOutput = 1,
} QuorHalSpiNssMode;

typedef enum {
    QuorHalSpiBitOrderMsbFirst = 0,
    QuorHalSpiBitOrderLsbFirst = 1,
} QuorHalSpiBitOrder;

typedef enum {
    QuorHalSpiCrcDisable = 0,
    QuorHalSpiCrcEnable = 1,
} QuorHalSpiCrcMode;

typedef struct {
    QuorHalSpiMode mode;
    QuorHalSpiTransferDir transfer_dir;
    uint8_t data_width; // bits per frame
    QuorHalSpiClkPolarity clk_polarity;
    QuorHalSpiClkPhase clk_phase;
    QuorHalSpiNssMode nss_mode;
    uint16_t baud_prescaller; // 2, 4, .. 256
    QuorHalSpiBitOrder bit_order;
    QuorHalSpiCrcMode crc_mode;
    uint32_t crc_poly;
} QuorHalSpiBusCfg;

void quor_hal_spi_bus_init(QuorHalSpiBus* bus);
void quor_hal_spi_bus_deinit(QuorHalSpiBus* bus);
void quor_hal_spi_bus_handle_init(QuorHalSpiBusHandle* handle);
void quor_hal_spi_bus_handle_deinit(QuorHalSpiBusHandle* handle);

// Lock the bus (waiting forever), clock it, make `handle` current, apply
// its frame format, enable and start it, chip select low.
void quor_hal_spi_acquire(QuorHalSpiBusHandle* handle);
// Chip select high, disable, clear the current handle, unclock, unlock.
void quor_hal_spi_release(QuorHalSpiBusHandle* handle);

// Sends `size` bytes, each as soon as the transmit FIFO has room, and
// returns once the last one has left the wire. `timeout` is not used:
// the bus is polled until everything is out. Always true.
bool quor_hal_spi_bus_tx(QuorHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

// Applies a frame format to the handle's bus (only while it is disabled).
void quor_hal_spi_bus_configure(QuorHalSpiBusHandle* handle, const QuorHalSpiBusCfg* cfg);
}
