// STM32U5 port: the I2C controllers (I2C1 = 0 .. I2C4 = 3) at the level of
// their registers: TIMINGR and CR1 while disabled, the status and clear
// registers (their flags share positions, and with the interface's), one
// CR2 write per chunk, and the data registers. The chunking, the waits and
// their deadlines are the driver's.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's I2C controller model stands behind
// the same interface, where the driver and the charger are tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_i2c.h>

using namespace u5;

namespace {

constexpr uintptr_t kCr1 = 0x00, kCr2 = 0x04, kOar2 = 0x0C, kTimingr = 0x10, kIsr = 0x18, kIcr = 0x1C,
                    kRxdr = 0x24, kTxdr = 0x28;
constexpr uint32_t kCr1Pe = 1U << 0, kCr1Nostretch = 1U << 17, kCr1Gcen = 1U << 19;
constexpr uint32_t kCr2RdWrn = 1U << 10, kCr2Add10 = 1U << 11, kCr2Head10r = 1U << 12, kCr2Start = 1U << 13,
                   kCr2NbytesShift = 16, kCr2Reload = 1U << 24, kCr2Autoend = 1U << 25;
constexpr uint32_t kOar2Oa2en = 1U << 15;
constexpr uint32_t kIcrMask = 0x3F38U; // ADDRCF, NACKCF, STOPCF, BERRCF .. ALERTCF
constexpr uint32_t kDisablePolls = 1000;

uintptr_t base(uint32_t bus) { return bus < 4 ? kI2c[bus] : 0; }

} // namespace

extern "C" {

// I2CxSEL 00: the peripheral bus clock (CCIPR1 for I2C1, 2 and 4; CCIPR3
// for I2C3).
void quor_port_i2c_select_pclk(uint32_t bus) {
    static const uint8_t shift[4] = {10, 12, 6, 14};
    if(bus >= 4) return;
    uintptr_t reg = bus == 2 ? kRccCcipr3 : kRccCcipr1;
    reg32(reg) &= ~(3U << shift[bus]);
}

void quor_port_i2c_init(uint32_t bus, const QuorPortI2cConfig* config) {
    uintptr_t b = base(bus);
    if(!b) return;
    // PE low resets the controller's state; it reads back low after three
    // kernel clock cycles at most.
    reg32(b + kCr1) &= ~kCr1Pe;
    for(uint32_t i = 0; i < kDisablePolls && (reg32(b + kCr1) & kCr1Pe); i++) {
    }
    reg32(b + kTimingr) = config->timing;
    reg32(b + kOar2) = config->own_address2 ? (reg32(b + kOar2) | kOar2Oa2en) : (reg32(b + kOar2) & ~kOar2Oa2en);
    uint32_t cr1 = reg32(b + kCr1) & ~(kCr1Nostretch | kCr1Gcen);
    if(!config->clock_stretching) cr1 |= kCr1Nostretch;
    if(config->general_call) cr1 |= kCr1Gcen;
    reg32(b + kCr1) = cr1;
    reg32(b + kCr1) = cr1 | kCr1Pe;
}

void quor_port_i2c_deinit(uint32_t bus) {
    uintptr_t b = base(bus);
    if(b) reg32(b + kCr1) &= ~kCr1Pe;
}

uint32_t quor_port_i2c_flags(uint32_t bus) {
    uintptr_t b = base(bus);
    return b ? reg32(b + kIsr) : 0;
}

void quor_port_i2c_clear_flags(uint32_t bus, uint32_t flags) {
    uintptr_t b = base(bus);
    if(b) reg32(b + kIcr) = flags & kIcrMask;
}

void quor_port_i2c_transfer(uint32_t bus, uint16_t address, bool ten_bit, uint8_t count, QuorPortI2cEnd end,
                            QuorPortI2cRequest request) {
    uintptr_t b = base(bus);
    if(!b) return;
    uint32_t cr2 = (address & 0x3FFU) | (ten_bit ? kCr2Add10 : 0U) | ((uint32_t)count << kCr2NbytesShift);
    if(end == QuorPortI2cEndAuto) cr2 |= kCr2Autoend;
    if(end == QuorPortI2cEndReload) cr2 |= kCr2Reload;
    switch(request) {
    case QuorPortI2cRequestStartWrite: cr2 |= kCr2Start; break;
    case QuorPortI2cRequestStartRead: cr2 |= kCr2Start | kCr2RdWrn; break;
    // After a write to a 10-bit address only the header's first seven bits
    // go out again, with the read direction.
    case QuorPortI2cRequestRestart10BitRead: cr2 |= kCr2Start | kCr2RdWrn | kCr2Head10r; break;
    case QuorPortI2cRequestNoStartStop: break;
    }
    reg32(b + kCr2) = cr2;
}

void quor_port_i2c_transmit(uint32_t bus, uint8_t byte) {
    uintptr_t b = base(bus);
    if(b) reg32(b + kTxdr) = byte;
}

uint8_t quor_port_i2c_receive(uint32_t bus) {
    uintptr_t b = base(bus);
    return b ? (uint8_t)reg32(b + kRxdr) : 0;
}
}
