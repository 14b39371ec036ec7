// Memory protection: null-pointer trap region, stack guard, backup SRAM.
#pragma once

#include <cstdint>

extern "C" {

// The values are passed on as region numbers, so configuring the same one again replaces its
// earlier settings.
typedef enum {
    QuorHalMpuRegionNull = 0,
    QuorHalMpuRegionStack = 1,
    QuorHalMpuRegionBkpSram = 2,
} QuorHalMpuRegion;

void quor_hal_mpu_init_early(void);
// Takes the lowest address of the stack, not its initial top.
void quor_hal_mpu_set_stack_protection(uint32_t stack_start);
void quor_hal_mpu_protect_read_only(QuorHalMpuRegion region, uint32_t address, uint32_t size);
void quor_hal_mpu_protect_no_access(QuorHalMpuRegion region, uint32_t address, uint32_t size);
void quor_hal_mpu_configure_bkpsram(QuorHalMpuRegion region, uint32_t address, uint32_t size);
}
