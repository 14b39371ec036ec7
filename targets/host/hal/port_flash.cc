// Host port: the flash controller and the instruction cache over the
// board's flash model.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_flash.h>
#include <sim/board/board.h>

using sim::Board;

namespace {

sim::FlashModel& flash() { return Board::get().flash; }

// ICACHE_CR as written; the invalidate bit is not kept (the model's
// invalidation completes at once).
uint32_t icache_cr = 0;
constexpr uint32_t kIcacheCacheinv = 1U << 1;

} // namespace

extern "C" {

uint32_t quor_port_flash_read(QuorPortFlashRegister reg) {
    switch(reg) {
    case QuorPortFlashRegisterNssr: {
        // The driver spins on the status register while an operation runs;
        // let time pass to its end in one step (one that never ends only
        // polls, so that the driver's time-out comes).
        uint64_t end = flash().busy_until();
        if(end)
            host_kernel::busy_wait_until(end);
        else
            host_kernel::poll_point();
        return flash().read_nssr();
    }
    case QuorPortFlashRegisterNscr: return flash().read_nscr();
    case QuorPortFlashRegisterOptr: return flash().read_optr();
    case QuorPortFlashRegisterNskeyr:
    case QuorPortFlashRegisterOptkeyr: return 0; // write only
    }
    return 0;
}

void quor_port_flash_write(QuorPortFlashRegister reg, uint32_t value) {
    switch(reg) {
    case QuorPortFlashRegisterNskeyr: flash().write_nskeyr(value); break;
    case QuorPortFlashRegisterOptkeyr: flash().write_optkeyr(value); break;
    case QuorPortFlashRegisterNssr: flash().write_nssr(value); break;
    case QuorPortFlashRegisterNscr: flash().write_nscr(value); break;
    case QuorPortFlashRegisterOptr: flash().write_optr(value); break;
    }
}

void quor_port_flash_write_double_word(uint32_t address, uint64_t value) { flash().write_double_word(address, value); }

uint32_t quor_port_icache_read_cr(void) { return icache_cr; }

void quor_port_icache_write_cr(uint32_t value) {
    icache_cr = value & ~kIcacheCacheinv;
    if(value & kIcacheCacheinv) flash().icache_invalidate();
}
}
