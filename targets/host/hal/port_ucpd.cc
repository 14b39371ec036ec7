// Host port: UCPD1 over the board's UCPD model. The DMA channels move the
// bytes straight between the model and the buffers; the model answers only
// while the peripheral's clock runs and the CC pins are analog.
#include <quor_hal/port/quor_port_ucpd.h>
#include <sim/board/board.h>

using sim::Board;
using sim::UcpdModel;

namespace {

UcpdModel& ucpd() { return Board::get().ucpd; }

// UCPD1: RCC APB1 group 2 bit 23.
bool clocked() {
    // The enable bit must be set and the reset bit clear: with both set, as when the clock is
    // started while reset is still held, the result is false.
    constexpr uint32_t kGroup = 5, kBit = 1U << 23;
    Board& b = Board::get();
    return (b.rcc_enable[kGroup] & kBit) && !(b.rcc_reset[kGroup] & kBit);
}

// Both pins have to be analog; one in another mode is enough to fail. The sink enable tests this
// once, at its call, so a request made before the pins are set up is dropped and has to be
// repeated.
bool cc_pins_analog() {
    sim::GpioModel& gpio = Board::get().gpio;
    return gpio.mode(sim::PowerWiring::kCc1Port, sim::PowerWiring::kCc1Pin) == sim::GpioModel::Mode::Analog &&
           gpio.mode(sim::PowerWiring::kCc2Port, sim::PowerWiring::kCc2Pin) == sim::GpioModel::Mode::Analog;
}

} // namespace

extern "C" {

// The ordered sets go in before the enable, so the model does not start with an earlier selection.
// With the clock stopped neither step happens, and nothing is kept for later.
void quor_port_ucpd_init(uint32_t rx_ordered_sets) {
    if(!clocked()) return;
    ucpd().set_rx_ordered_sets(rx_ordered_sets);
    ucpd().enable(true);
}

// This is the one call here that skips the clock test, so it takes effect even while the
// peripheral's clock is stopped.
void quor_port_ucpd_dead_battery_disable(void) { ucpd().set_dead_battery(false); }

void quor_port_ucpd_sink_enable(void) {
    if(clocked() && cc_pins_analog()) ucpd().set_sink_mode(true);
}

void quor_port_ucpd_set_interrupts(uint32_t mask) {
    if(clocked()) ucpd().set_interrupts(mask);
}

uint32_t quor_port_ucpd_interrupts(void) { return clocked() ? ucpd().interrupts() : 0; }

uint32_t quor_port_ucpd_status(void) {
    // Only the low 16 bits are passed on: a model status of 0x00120040 reads as 0x0040.
    return clocked() ? ucpd().status() & 0xFFFFU : 0;
}

void quor_port_ucpd_clear(uint32_t flags) {
    if(clocked()) ucpd().clear(flags);
}

uint8_t quor_port_ucpd_cc_state(uint8_t line) { return clocked() ? ucpd().cc_state(line) : 0; }

void quor_port_ucpd_select_line(uint8_t line) {
    if(clocked()) ucpd().select_line(line);
}

void quor_port_ucpd_rx_enable(bool enable) {
    if(clocked()) ucpd().rx_enable(enable);
}

uint8_t quor_port_ucpd_rx_ordered_set(void) { return clocked() ? ucpd().rx_ordered_set() : 0; }

// The buffer is handed to the model itself, which fills it after this call returns, so it must
// outlive the reception.
void quor_port_ucpd_rx_dma_start(uint32_t channel, uint8_t* buffer, uint32_t size) {
    (void)channel;
    if(clocked()) ucpd().rx_dma_start(buffer, size);
}

void quor_port_ucpd_rx_dma_stop(uint32_t channel) {
    (void)channel;
    if(clocked()) ucpd().rx_dma_stop();
}

void quor_port_ucpd_transmit(uint32_t channel, const uint8_t* buffer, uint32_t size, uint8_t ordered_set) {
    (void)channel;
    if(clocked()) ucpd().transmit(buffer, size, ordered_set);
}

void quor_port_ucpd_send_hard_reset(void) {
    if(clocked()) ucpd().transmit_hard_reset();
}
}
