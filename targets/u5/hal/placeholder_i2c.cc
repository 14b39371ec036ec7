// The I2C port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others. Nothing answers behind it and the driver above takes its
// honest failure path.
//
// I2C: a bus that never becomes idle, so every transaction ends at its
// deadline (the power service logs "Charger is absent" and runs on).
#include <quor_hal/port/quor_port_i2c.h>

extern "C" {

void quor_port_i2c_select_pclk(uint32_t bus) { (void)bus; }
void quor_port_i2c_init(uint32_t bus, const QuorPortI2cConfig* config) {
    (void)bus;
    (void)config;
}
void quor_port_i2c_deinit(uint32_t bus) { (void)bus; }
uint32_t quor_port_i2c_flags(uint32_t bus) {
    (void)bus;
    return QuorPortI2cFlagBusy;
}
void quor_port_i2c_clear_flags(uint32_t bus, uint32_t flags) {
    (void)bus;
    (void)flags;
}
void quor_port_i2c_transfer(uint32_t bus, uint16_t address, bool ten_bit, uint8_t count, QuorPortI2cEnd end,
                            QuorPortI2cRequest request) {
    (void)bus;
    (void)address;
    (void)ten_bit;
    (void)count;
    (void)end;
    (void)request;
}
void quor_port_i2c_transmit(uint32_t bus, uint8_t byte) {
    (void)bus;
    (void)byte;
}
uint8_t quor_port_i2c_receive(uint32_t bus) {
    (void)bus;
    return 0xFF;
}
}
