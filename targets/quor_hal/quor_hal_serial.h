// Serial ports: byte-level access to the six U(S)ARTs through handles that
// the serial control service hands out.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The values index the port tables, so they must stay consecutive from 0. QuorHalSerialIdMax is
// their count, and as a logging port it means no logging.
typedef enum {
    QuorHalSerialIdUsart1 = 0,
    QuorHalSerialIdUsart2 = 1,
    QuorHalSerialIdUsart3 = 2,
    QuorHalSerialIdUart4 = 3,
    QuorHalSerialIdUart5 = 4,
    QuorHalSerialIdUsart6 = 5,
    QuorHalSerialIdMax = 6,
} QuorHalSerialId;

// A bit mask: TxRx is Tx | Rx, and the code tests the bits one by one.
typedef enum {
    QuorHalSerialDirectionNone = 0,
    QuorHalSerialDirectionTx = 1,
    QuorHalSerialDirectionRx = 2,
    QuorHalSerialDirectionTxRx = 3,
} QuorHalSerialDirection;

// Offsets from 7 data bits: DataBits9 is 2 and gives 7 + 2 = 9.
typedef enum {
    QuorHalSerialConfigDataBits7 = 0,
    QuorHalSerialConfigDataBits8 = 1,
    QuorHalSerialConfigDataBits9 = 2,
} QuorHalSerialConfigDataBits;

typedef enum {
    QuorHalSerialConfigParityNone = 0,
    QuorHalSerialConfigParityEven = 1,
    QuorHalSerialConfigParityOdd = 2,
} QuorHalSerialConfigParity;

// Ordered in steps of half a stop bit; the driver relies on value + 1 being the number of half
// bits.
typedef enum {
    QuorHalSerialConfigStopBits_0_5 = 0,
    QuorHalSerialConfigStopBits_1 = 1,
    QuorHalSerialConfigStopBits_1_5 = 2,
    QuorHalSerialConfigStopBits_2 = 3,
} QuorHalSerialConfigStopBits;

typedef enum {
    QuorHalSerialHwFlowControlNone = 0,
    QuorHalSerialHwFlowControlRts = 1,
    QuorHalSerialHwFlowControlCts = 2,
    QuorHalSerialHwFlowControlRtsCts = 3,
} QuorHalSerialHwFlowControl;

// Flags that can arrive together: data with an overrun is 1 | 32 = 33, so test them with & and not
// with ==.
typedef enum {
    QuorHalSerialRxEventData = (1 << 0),
    QuorHalSerialRxEventIdle = (1 << 1),
    QuorHalSerialRxEventFrameError = (1 << 2),
    QuorHalSerialRxEventNoiseError = (1 << 3),
    QuorHalSerialRxEventParityError = (1 << 4),
    QuorHalSerialRxEventOverrunError = (1 << 5),
} QuorHalSerialRxEvent;

typedef enum {
    QuorHalSerialAutoBaudRateModeStartBit = 0,
    QuorHalSerialAutoBaudRateModeFallingEdge = 1,
    QuorHalSerialAutoBaudRateMode0x7FFrame = 2,
    QuorHalSerialAutoBaudRateMode0x55Frame = 3,
} QuorHalSerialAutoBaudRateMode;

typedef struct {
    QuorHalSerialId id;
    // Set while a user holds the port. Logging does not set it, so the log port still counts as
    // free.
    bool in_use;
} QuorHalSerialHandle;

// Runs in interrupt context, so it must not block. The event is a mask of QuorHalSerialRxEvent
// bits.
typedef void (*QuorHalSerialRxCallback)(QuorHalSerialHandle* handle, QuorHalSerialRxEvent event, void* context);

void quor_hal_serial_init(QuorHalSerialHandle* handle, uint32_t baud);
void quor_hal_serial_deinit(QuorHalSerialHandle* handle);
// Keeps the port initialized; the handle stays usable for quor_hal_serial_resume.
void quor_hal_serial_suspend(QuorHalSerialHandle* handle);
void quor_hal_serial_resume(QuorHalSerialHandle* handle);
void quor_hal_serial_set_config(QuorHalSerialHandle* handle, QuorHalSerialConfigDataBits data_bits,
                                QuorHalSerialConfigParity parity, QuorHalSerialConfigStopBits stop_bits);
void quor_hal_serial_set_transfer_direction(QuorHalSerialHandle* handle, QuorHalSerialDirection direction);
void quor_hal_serial_set_hw_flow_control(QuorHalSerialHandle* handle, QuorHalSerialHwFlowControl mode);
bool quor_hal_serial_is_baud_rate_supported(QuorHalSerialHandle* handle, uint32_t baud);
void quor_hal_serial_set_baud_rate(QuorHalSerialHandle* handle, uint32_t baud);
uint32_t quor_hal_serial_get_baud_rate(QuorHalSerialHandle* handle);
// True only if a speed was detected without an error; a timeout gives false.
bool quor_hal_serial_set_auto_baud_rate(QuorHalSerialHandle* handle, QuorHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
// A timeout of 0xFFFFFFFF waits forever. The buffer may be null only when size is 0.
size_t quor_hal_serial_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
void quor_hal_serial_set_rx_callback(QuorHalSerialHandle* handle, QuorHalSerialRxCallback callback, void* context);
// Fails a check if reception is already started. report_errors chooses whether errors raise
// interrupts themselves; errors found during a data interrupt are passed on either way.
void quor_hal_serial_async_rx_start(QuorHalSerialHandle* handle, bool report_errors);
// May be called when reception was never started.
void quor_hal_serial_async_rx_stop(QuorHalSerialHandle* handle);
bool quor_hal_serial_rx_available(QuorHalSerialHandle* handle);
uint8_t quor_hal_serial_rx(QuorHalSerialHandle* handle);
void quor_hal_serial_clear(QuorHalSerialHandle* handle, QuorHalSerialDirection direction);
bool quor_hal_serial_is_enabled(QuorHalSerialHandle* handle);

// Baud-rate register values chosen for a speed on a kernel clock (exposed
// for tests of the divisor choice).
typedef struct {
    // Selects the packed brr layout; set for speeds above 10000000 baud.
    bool over8;
    // The actual division factor, from 1 to 256, not a register code.
    uint16_t prescaler;
    uint32_t brr;
} QuorHalSerialDivisor;
QuorHalSerialDivisor quor_hal_serial_compute_divisor(uint32_t clock_hz, uint32_t baud);
}
