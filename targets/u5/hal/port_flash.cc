// STM32U5 port: the flash controller's non-secure registers, stores into
// the flash array, and the instruction cache's control register. The
// programming sequence (unlock, page erase, quad-word programming, error
// flags, invalidation) is the flash driver's.
//
// Not checked here: no STM32U5 exists on this machine; the simulated
// board's flash model, behind the same interface, is what the driver's
// tests run on.
#include "u5_registers.h"

#include <quor_hal/port/quor_port_flash.h>

using namespace u5;

namespace {

// Offsets of NSKEYR, OPTKEYR, NSSR, NSCR and OPTR, in the order of the
// interface's register names.
constexpr uintptr_t kOffsets[] = {0x08, 0x10, 0x20, 0x28, 0x40};

} // namespace

extern "C" {

uint32_t quor_port_flash_read(QuorPortFlashRegister reg) { return reg32(kFlash + kOffsets[reg]); }

void quor_port_flash_write(QuorPortFlashRegister reg, uint32_t value) { reg32(kFlash + kOffsets[reg]) = value; }

void quor_port_flash_write_double_word(uint32_t address, uint64_t value) {
    // Two word stores; the controller gathers them into its quad-word
    // buffer.
    auto* p = reinterpret_cast<volatile uint32_t*>(address);
    p[0] = (uint32_t)value;
    p[1] = (uint32_t)(value >> 32);
}

uint32_t quor_port_icache_read_cr(void) { return reg32(kIcacheCr); }
void quor_port_icache_write_cr(uint32_t value) { reg32(kIcacheCr) = value; }
}
