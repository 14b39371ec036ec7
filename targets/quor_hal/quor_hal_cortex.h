// Processor core: cycle counter, reset, jump to another image, debug access.
#pragma once

#include <cstdint>

extern "C" {

// Names the images a jump can start, each standing for a fixed vector table address. Neither a
// jump nor a system reset returns, so callers must finish their work first. Cycle counts need the
// early init.
typedef enum {
    QuorHalCortexJumpDFU = 0,
    QuorHalCortexJumpSRAM = 1,
    QuorHalCortexJumpFlash = 2,
} QuorHalCortexJumpType;

void quor_hal_cortex_init_early(void);
uint32_t quor_hal_cpu_get_cycle_count(void);
uint32_t quor_hal_cpu_get_cycles_per_us(void);
[[noreturn]] void quor_hal_cortex_system_reset(void);
[[noreturn]] void quor_hal_cortex_jump(QuorHalCortexJumpType type);
void quor_hal_cortex_save_registers(uint32_t registers[13]);
void quor_hal_cortex_restore_registers(const uint32_t registers[13]);
void quor_hal_debug_enable(void);
void quor_hal_debug_disable(void);
}
