// Host port: SPI1 and SPI2 over the board's SPI models.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_spi.h>
#include <sim/board/board.h>

namespace {

sim::SpiModel* spi(uint32_t id) {
    sim::Board& b = sim::Board::get();
    return id == QuorPortSpi1 ? &b.spi1 : id == QuorPortSpi2 ? &b.spi2 : nullptr;
}

// The driver spins on the FIFO and end-of-transfer flags; the CPU would see
// them change at the frame's end on the wire, so time passes to that point
// in one step. Polling instead would let the kernel's growing poll steps
// (meant for waits on a device event, and the bus schedules none) overshoot
// every 16-byte FIFO refill by up to 100 us. A bus that never finishes only
// polls.
void wait_until(uint64_t at) {
    if(at == UINT64_MAX)
        host_kernel::poll_point();
    else
        host_kernel::busy_wait_until(at);
}

} // namespace

extern "C" {

void quor_port_spi_configure(uint32_t id, const QuorPortSpiConfig* c) {
    if(!spi(id)) return;
    sim::SpiFormat f;
    f.master = c->master;
    f.direction = c->direction;
    f.bits = c->data_bits;
    f.cpol = c->clock_polarity_high;
    f.cpha = c->clock_phase_second_edge;
    f.software_nss = c->software_nss;
    f.prescaler = c->prescaler;
    f.lsb_first = c->lsb_first;
    f.crc = c->crc;
    spi(id)->configure(f);
}

void quor_port_spi_enable(uint32_t id, bool enable) {
    if(spi(id)) spi(id)->enable(enable);
}

bool quor_port_spi_enabled(uint32_t id) { return spi(id) && spi(id)->enabled(); }

void quor_port_spi_start(uint32_t id) {
    if(spi(id)) spi(id)->start();
}

bool quor_port_spi_tx_room(uint32_t id) {
    if(!spi(id)) return false;
    uint64_t at = spi(id)->tx_room_at();
    if(at == 0) return true;
    wait_until(at);
    return spi(id)->tx_room();
}

void quor_port_spi_write(uint32_t id, uint32_t frame) {
    if(spi(id)) spi(id)->write(frame);
}

bool quor_port_spi_tx_complete(uint32_t id) {
    if(!spi(id)) return false;
    uint64_t at = spi(id)->tx_complete_at();
    if(at == 0) return true;
    wait_until(at);
    return spi(id)->tx_complete();
}

void quor_port_spi_clear_flags(uint32_t id) {
    if(spi(id)) spi(id)->clear_flags();
}

void quor_port_spi_set_tx_dma(uint32_t id, bool enable) {
    if(spi(id)) spi(id)->set_tx_dma(enable);
}
}
