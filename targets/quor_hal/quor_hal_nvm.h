// The NVM record in battery-backed SRAM: debug flags, boot mode, the crash
// note and the running firmware's version record.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    QuorHalNvmFlagDebug = 0,
    QuorHalNvmFlagDetailedFilename = 1,
    QuorHalNvmFlagStorageFormatInternal = 2,
    QuorHalNvmFlagRebootIntoShippingMode = 3,
    QuorHalNvmFlagCount = 4,
} QuorHalNvmFlag;

typedef enum {
    QuorHalNvmBootModeNormal = 0,
    QuorHalNvmBootModeUpdate = 1,
} QuorHalNvmBootMode;

#define QUOR_HAL_NVM_MAGIC 0xB00B0005U
#define QUOR_HAL_NVM_VERSION 2U

// 28 bytes at the start of the battery-backed SRAM, little-endian. Pointers
// are 32-bit device addresses.
typedef struct {
    struct {
        uint32_t magic;
        uint32_t version;
    } header;
    uint32_t flags;
    uint32_t boot_mode; // 8-bit value in a 32-bit slot
    uint32_t fault_data;
    uint32_t switch_pos;
    uint32_t version; // address of the running Version record
} NvmData;

typedef void (*QuorHalNvmMigrateCallback)(NvmData* nvm, void* context);

typedef struct {
    QuorHalNvmMigrateCallback migrate_callback;
    void* context;
} QuorHalNvmMigration;

void quor_hal_nvm_init_early(void);
void quor_hal_nvm_init(void);
bool quor_hal_nvm_is_valid(void);
void quor_hal_nvm_reset(void);
void quor_hal_nvm_migrate(uint32_t source_version);
bool quor_hal_nvm_is_flag_set(QuorHalNvmFlag flag);
QuorHalNvmBootMode quor_hal_nvm_get_boot_mode(void);
void quor_hal_nvm_set_fault_data(uint32_t data);
uint32_t quor_hal_nvm_get_fault_data(void);
}
