// Serial control: the service that owns the serial ports, hands them out
// and keeps the log on the log port while nobody else uses it.
#pragma once

#include "quor_hal_serial.h"

extern "C" {

void quor_hal_serial_control_init(void);
void quor_hal_serial_control_deinit(void);
QuorHalSerialHandle* quor_hal_serial_control_acquire(QuorHalSerialId id);
void quor_hal_serial_control_release(QuorHalSerialHandle* handle);
bool quor_hal_serial_control_is_busy(QuorHalSerialId id);
void quor_hal_serial_control_set_logging_config(QuorHalSerialId id, uint32_t baud);
}
