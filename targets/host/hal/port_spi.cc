// Host port: SPI1 and SPI2 over the board's SPI models.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_spi.h>
#include <sim/board/board.h>

namespace {

sim::SpiModel* spi(uint32_t id) {
    sim::Board& b = sim::Board::get();
    return id == QuorPortSpi1 ? &b.spi1 : id == QuorPortSpi2 ? &b.spi2 : nullptr;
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
    bool room = spi(id) && spi(id)->tx_room();
    if(!room) host_kernel::poll_point();
    return room;
}

void quor_port_spi_write(uint32_t id, uint32_t frame) {
    if(spi(id)) spi(id)->write(frame);
}

bool quor_port_spi_tx_complete(uint32_t id) {
    bool done = spi(id) && spi(id)->tx_complete();
    if(!done) host_kernel::poll_point();
    return done;
}

void quor_port_spi_clear_flags(uint32_t id) {
    if(spi(id)) spi(id)->clear_flags();
}

void quor_port_spi_set_tx_dma(uint32_t id, bool enable) {
    if(spi(id)) spi(id)->set_tx_dma(enable);
}
}
