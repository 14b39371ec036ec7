#include "quor_hal_mpu.h"

#include <quor/core/check.h>
#include <quor/core/log.h>

#define TAG "MPU"

namespace {

constexpr uint32_t kBkpSramAddress = 0x40036400U;
constexpr uint32_t kBkpSramSize = 2048U;

// Region setup is register work on the device; the simulated board has no
// memory protection unit, so only the argument rules remain.
void configure(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    quor_assert(address % 32 == 0);
    quor_assert(size % 32 == 0 && size != 0);
    (void)region;
}

} // namespace

extern "C" {

void quor_hal_mpu_init_early(void) {
    configure(QuorHalMpuRegionNull, 0, 0x100000U);
    configure(QuorHalMpuRegionBkpSram, kBkpSramAddress, kBkpSramSize);
    QUOR_LOG_I(TAG, "Initialization successful");
}

void quor_hal_mpu_set_stack_protection(uint32_t stack_start) {
    configure(QuorHalMpuRegionStack, (stack_start + 31U) & ~31U, 32);
}

void quor_hal_mpu_protect_read_only(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size);
}

void quor_hal_mpu_protect_no_access(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size);
}

void quor_hal_mpu_configure_bkpsram(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size);
}
}
