/*
 * Wraps the port's processor functions; early init starts the cycle counter that the timing
 * functions rely on.
 */
#include "quor_hal_cortex.h"

#include "port/quor_port.h"
#include "port/quor_port_cortex.h"
#include "quor_hal_clock.h"

#include <quor/core/check.h>

extern "C" {

void quor_hal_cortex_init_early(void) {
    quor_port_cycle_counter_start();
    quor_port_cache_init();
}

uint32_t quor_hal_cpu_get_cycle_count(void) { return quor_port_cycle_counter(); }

// Gives 4 before full clock init and 160 after it, so a value kept across the switch would be
// wrong.
uint32_t quor_hal_cpu_get_cycles_per_us(void) { return quor_hal_clock_get_system_freq() / 1000000U; }

void quor_hal_cortex_system_reset(void) { quor_port_system_reset(); }

void quor_hal_cortex_jump(QuorHalCortexJumpType type) {
    uint32_t vector_table;
    switch(type) {
    case QuorHalCortexJumpDFU: vector_table = 0x0BF90000U; break; // the chip's bootloader
    case QuorHalCortexJumpSRAM: vector_table = 0x20000000U; break;
    case QuorHalCortexJumpFlash: vector_table = 0x08000000U; break;
    default: quor_crash("Invalid parameter");
    }
    quor_port_jump(vector_table);
    // Reached only if the port's jump comes back, which would break the noreturn promise made to
    // callers.
    quor_crash("Jump failed");
}

void quor_hal_cortex_save_registers(uint32_t registers[13]) {
    quor_port_save_registers(registers);
    // Slot 12 is always stored as zero, whatever the port call left there.
    registers[12] = 0;
}

void quor_hal_cortex_restore_registers(const uint32_t registers[13]) { (void)registers; }

void quor_hal_debug_enable(void) { quor_port_debug_keepalive(true); }
void quor_hal_debug_disable(void) { quor_port_debug_keepalive(false); }
}
