/*
 * Sets up the memory protection regions through one helper, configure, which checks alignment and
 * passes the region to the port. quor_hal_mpu_init_early has to run first, because it loads the
 * attribute table that the regions refer to by index. The stack guard is set separately and can be
 * moved by a later call.
 */
#include "quor_hal_mpu.h"

#include "port/quor_port_cortex.h"

#include <quor/core/check.h>
#include <quor/core/log.h>

#define TAG "MPU"

namespace {

constexpr uint32_t kBkpSramAddress = 0x40036400U;
constexpr uint32_t kBkpSramSize = 2048U;
constexpr uint32_t kAttributeDevice = 0;
constexpr uint32_t kAttributeNormalNonCacheable = 2;

void configure(QuorHalMpuRegion region, uint32_t address, uint32_t size, QuorPortMpuAccess access,
               uint32_t attribute) {
    // The hardware describes regions in 32-byte units, so an unaligned address or size could not
    // be represented exactly.
    quor_assert(address % 32 == 0);
    quor_assert(size % 32 == 0 && size != 0);
    quor_port_mpu_set_region(region, address, size, access, attribute);
}

} // namespace

extern "C" {

void quor_hal_mpu_init_early(void) {
    quor_port_mpu_init_attributes();
    // Writes and jumps through null pointers fault.
    configure(QuorHalMpuRegionNull, 0, 0x100000U, QuorPortMpuReadOnlyNoExec, kAttributeDevice);
    configure(QuorHalMpuRegionBkpSram, kBkpSramAddress, kBkpSramSize, QuorPortMpuReadWriteNoExec,
              kAttributeNormalNonCacheable);
    QUOR_LOG_I(TAG, "Initialization successful");
}

void quor_hal_mpu_set_stack_protection(uint32_t stack_start) {
    // Rounds up so that the guard never covers memory below the stack: a start of 0x20000004 puts
    // it at 0x20000020. Stacks grow downwards, so an overflow writes into the guard and faults,
    // while reads pass. The lowest 32 to 63 bytes of the stack are lost to it.
    configure(QuorHalMpuRegionStack, (stack_start + 31U) & ~31U, 32, QuorPortMpuReadOnly,
              kAttributeNormalNonCacheable);
}

void quor_hal_mpu_protect_read_only(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size, QuorPortMpuReadOnly, kAttributeNormalNonCacheable);
}

void quor_hal_mpu_protect_no_access(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size, QuorPortMpuPrivilegedOnly, kAttributeNormalNonCacheable);
}

void quor_hal_mpu_configure_bkpsram(QuorHalMpuRegion region, uint32_t address, uint32_t size) {
    configure(region, address, size, QuorPortMpuReadWriteNoExec, kAttributeNormalNonCacheable);
}
}
