// I2C: exclusive, blocking access to a controller through a bus handle.
//
// A bus is a controller with its mutex and the handle holding it; each
// handle brings its own pin and timing set-up. A driver acquires its handle,
// runs transactions and releases it; a transaction is polled byte by byte
// and ends within its time-out, whatever the device does. Addresses are in
// 8-bit form (the 7-bit address shifted left by one).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct QuorHalI2cBus QuorHalI2cBus;
typedef struct QuorHalI2cBusHandle QuorHalI2cBusHandle;

typedef enum {
    QuorHalI2cBusEventInit = 0,
    QuorHalI2cBusEventDeinit = 1,
    QuorHalI2cBusEventLock = 2,
    QuorHalI2cBusEventUnlock = 3,
    QuorHalI2cBusEventActivate = 4,
    QuorHalI2cBusEventDeactivate = 5,
} QuorHalI2cBusEvent;

typedef void (*QuorHalI2cBusEventCallback)(QuorHalI2cBus* bus, QuorHalI2cBusEvent event);

struct QuorHalI2cBus {
    uint32_t i2c; // controller: I2C1 = 0
    QuorHalI2cBusHandle* current_handle;
    QuorHalI2cBusEventCallback callback;
};

typedef enum {
    QuorHalI2cBusHandleEventActivate = 0,
    QuorHalI2cBusHandleEventDeactivate = 1,
} QuorHalI2cBusHandleEvent;

typedef void (*QuorHalI2cBusHandleEventCallback)(QuorHalI2cBusHandle* handle, QuorHalI2cBusHandleEvent event);

struct QuorHalI2cBusHandle {
    QuorHalI2cBus* bus;
    QuorHalI2cBusHandleEventCallback callback;
};

typedef enum {
    QuorHalI2cBeginStart = 0, // wait for an idle bus, then START
    QuorHalI2cBeginRestart = 1, // repeated START
    QuorHalI2cBeginResume = 2, // continue a paused transfer, no START
} QuorHalI2cBegin;

typedef enum {
    QuorHalI2cEndStop = 0, // STOP after the last byte
    QuorHalI2cEndAwaitRestart = 1, // keep the bus for a repeated START
    QuorHalI2cEndPause = 2, // keep the bus, more data follows
} QuorHalI2cEnd;

// I2C1 and its one handle, the charger's.
extern QuorHalI2cBus quor_hal_i2c_bus_1;
extern QuorHalI2cBusHandle quor_hal_i2c_handle_1;

void quor_hal_i2c_init_early(void);
void quor_hal_i2c_deinit_early(void);
void quor_hal_i2c_init(void);

void quor_hal_i2c_acquire(QuorHalI2cBusHandle* handle);
void quor_hal_i2c_release(QuorHalI2cBusHandle* handle);

bool quor_hal_i2c_tx_ext(QuorHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, QuorHalI2cBegin begin, QuorHalI2cEnd end, uint32_t timeout);
bool quor_hal_i2c_rx_ext(QuorHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         QuorHalI2cBegin begin, QuorHalI2cEnd end, uint32_t timeout);
bool quor_hal_i2c_tx(QuorHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
// A write transaction, then (if it succeeded) a separate read transaction:
// a STOP between them, not a repeated START.
bool quor_hal_i2c_trx(QuorHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool quor_hal_i2c_read_reg_8(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool quor_hal_i2c_read_mem(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, uint8_t* data,
                           size_t len, uint32_t timeout);
bool quor_hal_i2c_write_reg_8(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout);
bool quor_hal_i2c_write_reg_16(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout);
}
