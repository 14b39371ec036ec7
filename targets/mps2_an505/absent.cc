// The port interface's blocks that QEMU's mps2-an505 board lacks
// altogether: the displays' DMA, SPI, OCTOSPI and timers, the charger's
// I2C, USB Type-C / PD, the audio block and USB. Each says "not here" in
// the way its driver can see, so that the firmware's boot on this board
// (tests/on_target/image) runs through every service and each takes its
// failure path instead of waiting for hardware:
//
// - SPI and OCTOSPI drop what is written and read as idle with everything
//   sent (nothing is attached to hear it), so polled writes end;
// - a DMA channel, whose destination would be one of those absent data
//   registers, ends every transfer it is started on with a transfer error
//   and moves nothing (the front display then stays off);
// - the timers never count, so nothing they pace or interrupt happens;
// - the I2C bus never becomes idle, so every transaction ends at its
//   deadline (the power service finds no charger);
// - the Type-C port sees no cable on either CC line;
// - the audio block reads as enabled for ever, so the audio bring-up's
//   disable fails and it stops there;
// - the USB booster never gets ready, which ends the USB bring-up.
#include <quor_hal/port/quor_port_dma.h>
#include <quor_hal/port/quor_port_i2c.h>
#include <quor_hal/port/quor_port_ospi.h>
#include <quor_hal/port/quor_port_sai.h>
#include <quor_hal/port/quor_port_spi.h>
#include <quor_hal/port/quor_port_timer.h>
#include <quor_hal/port/quor_port_ucpd.h>
#include <quor_hal/port/quor_port_usb.h>

namespace {

constexpr uint32_t kDmaChannels = 16;
uint32_t dma_flags[kDmaChannels];
uint32_t dma_interrupts[kDmaChannels];
bool spi_on[3];
uint32_t timer_interrupts[16];

} // namespace

extern "C" {

// ---- GPDMA1: no such controller; a started transfer fails at once -----------------------

void quor_port_dma_channel_reset(uint32_t channel) {
    if(channel >= kDmaChannels) return;
    dma_flags[channel] = 0;
    dma_interrupts[channel] = 0;
}
void quor_port_dma_channel_configure(uint32_t channel, const QuorPortDmaConfig* config, const QuorPortDmaNode* first) {
    (void)channel;
    (void)config;
    (void)first;
}
void quor_port_dma_channel_enable(uint32_t channel, bool enable) {
    if(channel < kDmaChannels && enable) dma_flags[channel] |= QuorPortDmaFlagTransferError;
}
bool quor_port_dma_channel_enabled(uint32_t channel) {
    (void)channel;
    return false;
}
uint32_t quor_port_dma_channel_flags(uint32_t channel) {
    return channel < kDmaChannels ? dma_flags[channel] | QuorPortDmaFlagIdle : QuorPortDmaFlagIdle;
}
void quor_port_dma_channel_clear_flags(uint32_t channel, uint32_t flags) {
    if(channel < kDmaChannels) dma_flags[channel] &= ~flags;
}
void quor_port_dma_channel_set_interrupts(uint32_t channel, uint32_t flags) {
    if(channel < kDmaChannels) dma_interrupts[channel] = flags;
}
uint32_t quor_port_dma_channel_interrupts(uint32_t channel) {
    return channel < kDmaChannels ? dma_interrupts[channel] : 0;
}

// ---- SPI1, SPI2: nothing on the bus; every frame is sent at once -------------------------

void quor_port_spi_configure(uint32_t spi, const QuorPortSpiConfig* config) {
    (void)spi;
    (void)config;
}
void quor_port_spi_enable(uint32_t spi, bool enable) {
    if(spi < 3) spi_on[spi] = enable;
}
bool quor_port_spi_enabled(uint32_t spi) { return spi < 3 && spi_on[spi]; }
void quor_port_spi_start(uint32_t spi) { (void)spi; }
bool quor_port_spi_tx_room(uint32_t spi) {
    (void)spi;
    return true;
}
void quor_port_spi_write(uint32_t spi, uint32_t frame) {
    (void)spi;
    (void)frame;
}
bool quor_port_spi_tx_complete(uint32_t spi) {
    (void)spi;
    return true;
}
void quor_port_spi_clear_flags(uint32_t spi) { (void)spi; }
void quor_port_spi_set_tx_dma(uint32_t spi, bool enable) {
    (void)spi;
    (void)enable;
}

// ---- OCTOSPI1: nothing on the bus; every transfer is complete at once ---------------------

void quor_port_ospi_configure(const QuorPortOspiConfig* config) { (void)config; }
void quor_port_ospi_enable(bool enable) { (void)enable; }
void quor_port_ospi_set_length(uint32_t bytes) { (void)bytes; }
void quor_port_ospi_set_dma(bool enable) { (void)enable; }
bool quor_port_ospi_fifo_room(void) { return true; }
void quor_port_ospi_write(uint8_t byte) { (void)byte; }
bool quor_port_ospi_transfer_complete(void) { return true; }
void quor_port_ospi_clear_flags(void) {}
bool quor_port_ospi_busy(void) { return false; }

// ---- TIM2, TIM15: counters that never run -------------------------------------------------

void quor_port_timer_configure(uint32_t timer, const QuorPortTimerConfig* config) {
    (void)timer;
    (void)config;
}
void quor_port_timer_set_channel(uint32_t timer, uint32_t channel, uint32_t mode, uint32_t compare, bool output) {
    (void)timer;
    (void)channel;
    (void)mode;
    (void)compare;
    (void)output;
}
void quor_port_timer_set_master_update(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}
void quor_port_timer_set_slave_trigger(uint32_t timer, uint32_t master) {
    (void)timer;
    (void)master;
}
void quor_port_timer_set_update_dma(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}
void quor_port_timer_set_interrupts(uint32_t timer, uint32_t mask) {
    if(timer < 16) timer_interrupts[timer] = mask;
}
uint32_t quor_port_timer_interrupts(uint32_t timer) { return timer < 16 ? timer_interrupts[timer] : 0; }
uint32_t quor_port_timer_flags(uint32_t timer) {
    (void)timer;
    return 0;
}
void quor_port_timer_clear_flags(uint32_t timer, uint32_t mask) {
    (void)timer;
    (void)mask;
}
void quor_port_timer_enable(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}

// ---- I2C: a bus that never becomes idle ------------------------------------------------------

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

// ---- UCPD1: no cable on CC -------------------------------------------------------------------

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

// ---- SAI1: a block that never disables -------------------------------------------------------

uint32_t quor_port_sai_read(uint32_t reg) { return reg == QuorPortSaiRegAcr1 ? 1U << 16 : 0; } // SAIEN
void quor_port_sai_write(uint32_t reg, uint32_t value) {
    (void)reg;
    (void)value;
}
void quor_port_sai_kernel_clock_pll1p(void) {}

// ---- USB: a booster that never gets ready ----------------------------------------------------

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
