#include "quor_hal_cortex.h"

#include "port/quor_port.h"
#include "quor_hal_clock.h"

#include <quor/core/check.h>

extern "C" {

void quor_hal_cortex_init_early(void) { quor_port_cycle_counter_start(); }

uint32_t quor_hal_cpu_get_cycle_count(void) { return quor_port_cycle_counter(); }

uint32_t quor_hal_cpu_get_cycles_per_us(void) { return quor_hal_clock_get_system_freq() / 1000000U; }

void quor_hal_cortex_system_reset(void) { quor_port_system_reset(); }

void quor_hal_cortex_jump(QuorHalCortexJumpType type) {
    if(type != QuorHalCortexJumpDFU && type != QuorHalCortexJumpSRAM && type != QuorHalCortexJumpFlash)
        quor_crash("Invalid parameter");
    // There is no other image to enter on this board: leaving this one is a
    // reset into whatever the boot rules choose.
    quor_port_system_reset();
}

void quor_hal_cortex_save_registers(uint32_t registers[13]) {
    quor_port_save_registers(registers);
    registers[12] = 0;
}

void quor_hal_cortex_restore_registers(const uint32_t registers[13]) { (void)registers; }

void quor_hal_debug_enable(void) { quor_port_debug_keepalive(true); }
void quor_hal_debug_disable(void) { quor_port_debug_keepalive(false); }
}
