// Firmware stage: check the package's DfuSe file, program every page its
// elements cover, then read the flash back and compare it page by page.
#include "update_task_i.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor_hal/quor_hal_flash.h>
#include <toolbox/update_lib/dfu_file.h>

#include <cstring>

#define TAG "UpdExecTask"

namespace {

// Bytes of flash read per comparison step: the stage runs on the worker's
// 5 KB stack.
constexpr size_t kCompareChunk = 256;

uint32_t page_address(uint16_t page) {
    return (uint32_t)quor_hal_flash_get_base() + (uint32_t)page * (uint32_t)quor_hal_flash_get_page_size();
}

void update_task_dfu_progress_cb(uint8_t progress, void* context) {
    update_executor_task_set_progress(static_cast<UpdateExecutorTask*>(context), UpdateExecutorTaskStageProgress,
                                      progress);
}

} // namespace

extern "C" {

const DfuValidationParams tkr_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

bool update_task_flash_program_page(uint16_t page, const uint8_t* block, uint16_t length) {
    QUOR_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u", page,
               (unsigned)page_address(page), length);
    // Faults of the controller are fatal checks inside the driver: a half
    // programmed flash cannot be repaired from here.
    quor_hal_flash_program_page(page, block, length);
    return true;
}

bool update_task_compare_flash(uint16_t page, const uint8_t* block, uint16_t length) {
    const uint32_t address = page_address(page);
    QUOR_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u", page,
               (unsigned)address, length);
    uint8_t flash[kCompareChunk];
    for(size_t offset = 0; offset < length;) {
        size_t n = length - offset < kCompareChunk ? length - offset : kCompareChunk;
        quor_hal_flash_read(address + offset, flash, n);
        if(memcmp(flash, block + offset, n) != 0) return false;
        offset += n;
    }
    return true;
}

bool check_address_boundaries(uint32_t address) {
    const uint32_t lower = (uint32_t)quor_hal_flash_get_base();
    const uint32_t upper = (uint32_t)quor_hal_flash_get_free_end_address();
    QUOR_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", (unsigned)address,
               (unsigned)lower, (unsigned)upper);
    // The walk also asks with an element's end, one past its last byte: an
    // element that fills the flash up to its last byte ends exactly at the
    // upper limit and must be written, not skipped.
    return dfu_address_within(address, lower, upper);
}

bool update_task_write_dfu(UpdateExecutorTask* task) {
    quor_check(task);
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    quor_check(manifest);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
    if(!update_executor_task_open_file(
           task, quor_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu))))
        return false;

    if(!dfu_file_validate_crc(task->file, update_task_dfu_progress_cb, task)) return false;

    const uint8_t targets = dfu_file_validate_headers(task->file, &tkr_dfu_params);
    QUOR_LOG_I(TAG, "DFU targets: %u", targets);
    if(targets == 0) return false;

    DfuUpdateTask walk = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_dfu_progress_cb,
        .address_cb = check_address_boundaries,
        .context = task,
    };
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashWrite, 0);
    // Every element header first: one that cannot be written whole fails
    // the stage while the flash still holds the old firmware.
    if(!dfu_file_check_elements(&walk, task->file, targets)) return false;
    if(!dfu_file_process_targets(&walk, task->file, targets)) return false;

    walk.task_cb = update_task_compare_flash;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashValidate, 0);
    // The file stays open on the shared handle; the next open or the task's
    // release closes it.
    return dfu_file_process_targets(&walk, task->file, targets);
}
}
