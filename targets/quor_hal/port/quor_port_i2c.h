// I2C controllers at the level of the chip maker's low-level I2C routines:
// set-up, enable, the status and clear registers, one CR2 write per transfer
// chunk, and the data registers. Which chunks are sent with which start and
// end, and how long to wait for each flag, is the driver's
// (quor_hal_i2c.cc). Controllers are numbered I2C1 = 0.
#pragma once

#include <cstdint>

extern "C" {

// ISR bits.
enum : uint32_t {
    QuorPortI2cFlagTxe = 1U << 0,
    QuorPortI2cFlagTxis = 1U << 1,
    QuorPortI2cFlagRxne = 1U << 2,
    QuorPortI2cFlagNack = 1U << 4,
    QuorPortI2cFlagStop = 1U << 5,
    QuorPortI2cFlagTc = 1U << 6,
    QuorPortI2cFlagTcr = 1U << 7,
    QuorPortI2cFlagBusy = 1U << 15,
};

// End of a chunk: STOP after its last byte, hold the bus (TC) for a
// restart, or hold it (TCR) for the next chunk.
typedef enum {
    QuorPortI2cEndSoftware = 0,
    QuorPortI2cEndAuto = 1,
    QuorPortI2cEndReload = 2,
} QuorPortI2cEnd;

// Start condition of a chunk.
typedef enum {
    QuorPortI2cRequestNoStartStop = 0,
    QuorPortI2cRequestStartWrite = 1,
    QuorPortI2cRequestStartRead = 2,
    QuorPortI2cRequestRestart10BitRead = 3,
} QuorPortI2cRequest;

typedef struct {
    uint32_t timing; // TIMINGR
    bool clock_stretching;
    bool own_address2; // second own address enabled
    bool general_call;
} QuorPortI2cConfig;

// The controller's kernel clock is the peripheral bus clock (RCC CCIPR).
void quor_port_i2c_select_pclk(uint32_t bus);
// Disables the controller, programs it in I2C mode with `config`, enables it.
void quor_port_i2c_init(uint32_t bus, const QuorPortI2cConfig* config);
void quor_port_i2c_deinit(uint32_t bus);
uint32_t quor_port_i2c_flags(uint32_t bus);
void quor_port_i2c_clear_flags(uint32_t bus, uint32_t flags);
// One CR2 write: address (8-bit form for 7-bit addresses), byte count of
// this chunk, its end and its start condition.
void quor_port_i2c_transfer(uint32_t bus, uint16_t address, bool ten_bit, uint8_t count, QuorPortI2cEnd end,
                            QuorPortI2cRequest request);
void quor_port_i2c_transmit(uint32_t bus, uint8_t byte);
uint8_t quor_port_i2c_receive(uint32_t bus);
}
