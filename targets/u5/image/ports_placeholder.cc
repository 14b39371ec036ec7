// The I2C, UCPD, SAI and USB port of an image whose STM32U5 port does not
// carry the register level of these peripherals yet. Linked only while no
// port library defines them (the image links it after all of them).
// Nothing answers behind them, and every driver above takes its honest
// failure path: each I2C transaction ends at its deadline (the power
// service logs "Charger is absent" and runs on), the UCPD shows no cable
// (the USB PD sink never selects a line), the audio block never reports
// itself disabled ("quor_hal_sai_disable failed") and the USB booster never
// gets ready ("Failed to enable EPOD booster").
#include <quor_hal/port/quor_port_i2c.h>
#include <quor_hal/port/quor_port_sai.h>
#include <quor_hal/port/quor_port_ucpd.h>
#include <quor_hal/port/quor_port_usb.h>

extern "C" {

void quor_port_i2c_select_pclk(uint32_t bus) { (void)bus; }
void quor_port_i2c_init(uint32_t bus, const QuorPortI2cConfig* config) {
    (void)bus;
    (void)config;
}
void quor_port_i2c_deinit(uint32_t bus) { (void)bus; }
// A bus that never becomes idle.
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

void quor_port_ucpd_init(uint32_t rx_ordered_sets) { (void)rx_ordered_sets; }
void quor_port_ucpd_dead_battery_disable(void) {}
void quor_port_ucpd_sink_enable(void) {}
void quor_port_ucpd_set_interrupts(uint32_t mask) { (void)mask; }
uint32_t quor_port_ucpd_interrupts(void) { return 0; }
uint32_t quor_port_ucpd_status(void) { return 0; }
void quor_port_ucpd_clear(uint32_t flags) { (void)flags; }
uint8_t quor_port_ucpd_cc_state(uint8_t line) {
    (void)line;
    return 0;
}
void quor_port_ucpd_select_line(uint8_t line) { (void)line; }
void quor_port_ucpd_rx_enable(bool enable) { (void)enable; }
uint8_t quor_port_ucpd_rx_ordered_set(void) { return 0; }
void quor_port_ucpd_rx_dma_start(uint32_t channel, uint8_t* buffer, uint32_t size) {
    (void)channel;
    (void)buffer;
    (void)size;
}
void quor_port_ucpd_rx_dma_stop(uint32_t channel) { (void)channel; }
void quor_port_ucpd_transmit(uint32_t channel, const uint8_t* buffer, uint32_t size, uint8_t ordered_set) {
    (void)channel;
    (void)buffer;
    (void)size;
    (void)ordered_set;
}
void quor_port_ucpd_send_hard_reset(void) {}

// An audio block that reads as enabled for ever.
uint32_t quor_port_sai_read(uint32_t reg) { return reg == QuorPortSaiRegAcr1 ? 1U << 16 : 0; }
void quor_port_sai_write(uint32_t reg, uint32_t value) {
    (void)reg;
    (void)value;
}
void quor_port_sai_kernel_clock_pll1p(void) {}

uint32_t quor_port_usb_read(uint32_t reg) {
    (void)reg;
    return 0;
}
void quor_port_usb_write(uint32_t reg, uint32_t value) {
    (void)reg;
    (void)value;
}
void quor_port_usb_phy_clock_hse(void) {}
uint32_t quor_port_usb_phy_read(void) { return 0; }
void quor_port_usb_phy_write(uint32_t value) { (void)value; }
void quor_port_pwr_usb_supply_valid(void) {}
void quor_port_pwr_boost_enable(void) {}
bool quor_port_pwr_boost_ready(void) { return false; }
void quor_port_pwr_usb_power_enable(void) {}
bool quor_port_pwr_usb_boost_ready(void) { return false; }
}
