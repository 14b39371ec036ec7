// Host port: OCTOSPI1 over the board's OCTOSPI model.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_ospi.h>
#include <sim/board/board.h>

namespace {
sim::OspiModel& ospi() { return sim::Board::get().octospi1; }
} // namespace

extern "C" {

// The caller's struct is copied field by field into the model's own format before the call
// returns, so it may live on the stack.
void quor_port_ospi_configure(const QuorPortOspiConfig* c) {
    sim::OspiModel::Format f;
    f.lines = c->data_lines;
    f.prescaler = c->clock_prescaler;
    f.instruction = c->instruction_phase;
    f.address = c->address_phase;
    f.dummy = c->dummy_phase;
    ospi().configure(f);
}

void quor_port_ospi_enable(bool enable) { ospi().enable(enable); }
void quor_port_ospi_set_length(uint32_t bytes) { ospi().set_length(bytes); }
void quor_port_ospi_set_dma(bool enable) { ospi().set_dma(enable); }

// Room is sampled before the poll, so a full FIFO is reported as full even if the poll lets time
// pass and frees it; the caller's next call sees the change.
bool quor_port_ospi_fifo_room(void) {
    bool room = ospi().fifo_room();
    if(!room) host_kernel::poll_point();
    return room;
}

void quor_port_ospi_write(uint8_t byte) { ospi().write(byte); }

bool quor_port_ospi_transfer_complete(void) {
    bool done = ospi().transfer_complete();
    if(!done) host_kernel::poll_point();
    return done;
}

void quor_port_ospi_clear_flags(void) { ospi().clear_flags(); }

bool quor_port_ospi_busy(void) {
    bool busy = ospi().busy();
    // Here true is the waiting case, so the poll sits on the opposite result from the two waits
    // above.
    if(busy) host_kernel::poll_point();
    return busy;
}
}
