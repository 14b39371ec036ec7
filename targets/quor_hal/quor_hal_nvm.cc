/*
 * Keeps a small record in backup SRAM that survives a reset. quor_hal_nvm_init_early has to run
 * before the other accessors are relied on: it rebuilds an invalid record, migrates an older one,
 * then applies the debug flag. The later quor_hal_nvm_init only reports what happened.
 */
#include "quor_hal_nvm.h"

#include "port/quor_port.h"
#include "quor_hal_cortex.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <version/version.h>

#include <cstring>

#define TAG "QuorHalNvm"

namespace {

// The record outlives the firmware that wrote it, so its layout must not shift unnoticed: seven
// 32-bit fields make 28 bytes.
static_assert(sizeof(NvmData) == 28, "the record is 28 bytes");

bool nvm_was_reset = false;

NvmData* nvm() { return reinterpret_cast<NvmData*>(quor_port_backup_sram()); }

void store_version(NvmData* data, void* context) {
    (void)context;
    data->version = quor_port_device_address(version_get());
}

// Indexed by source version - 1.
const QuorHalNvmMigration nvm_migrations[QUOR_HAL_NVM_VERSION - 1] = {
    {store_version, nullptr}, // 1 -> 2: the version record field was added
};

} // namespace

extern "C" {

bool quor_hal_nvm_is_valid(void) {
    return nvm()->header.magic == QUOR_HAL_NVM_MAGIC && nvm()->header.version != 0;
}

void quor_hal_nvm_reset(void) {
    // Zeroing also selects the defaults: no flags set, normal boot mode and no fault data.
    std::memset(nvm(), 0, sizeof(NvmData));
    nvm()->header.magic = QUOR_HAL_NVM_MAGIC;
    nvm()->header.version = QUOR_HAL_NVM_VERSION;
}

// Applies each step from the source version upwards: from 1 it runs entry 0 and stops at 2.
// Version 0 has no step and is skipped.
void quor_hal_nvm_migrate(uint32_t source_version) {
    for(uint32_t v = source_version; v < QUOR_HAL_NVM_VERSION; v++) {
        if(v == 0) continue;
        const QuorHalNvmMigration& m = nvm_migrations[v - 1];
        if(m.migrate_callback) m.migrate_callback(nvm(), m.context);
    }
    nvm()->header.version = QUOR_HAL_NVM_VERSION;
}

void quor_hal_nvm_init_early(void) {
    // Retention of the battery-backed SRAM and backup-domain write access are
    // the power controller's; the port keeps them on.
    nvm_was_reset = false;
    if(!quor_hal_nvm_is_valid()) {
        quor_hal_nvm_reset();
        // Remembered so that quor_hal_nvm_init can log the warning later.
        nvm_was_reset = true;
    } else if(nvm()->header.version < QUOR_HAL_NVM_VERSION) {
        quor_hal_nvm_migrate(nvm()->header.version);
    }
    // Refreshed at every start, since other firmware may have written the stored address.
    nvm()->version = quor_port_device_address(version_get());
    if(quor_hal_nvm_is_flag_set(QuorHalNvmFlagDebug)) {
        quor_hal_debug_enable();
        quor_log_set_level(QuorLogLevelDebug);
    } else {
        quor_hal_debug_disable();
        quor_log_set_level(QuorLogLevelDefault);
    }
}

void quor_hal_nvm_init(void) {
    if(nvm_was_reset) QUOR_LOG_W(TAG, "Data was reset");
    QUOR_LOG_I(TAG, "Init OK");
}

bool quor_hal_nvm_is_flag_set(QuorHalNvmFlag flag) {
    quor_check(flag < QuorHalNvmFlagCount);
    return (nvm()->flags & (1U << flag)) != 0;
}

QuorHalNvmBootMode quor_hal_nvm_get_boot_mode(void) {
    // Only the low 8 bits count; the rest of the slot is ignored.
    return (QuorHalNvmBootMode)(uint8_t)nvm()->boot_mode;
}

void quor_hal_nvm_set_fault_data(uint32_t data) { nvm()->fault_data = data; }

uint32_t quor_hal_nvm_get_fault_data(void) { return nvm()->fault_data; }
}
