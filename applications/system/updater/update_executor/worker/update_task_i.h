// Inside the update worker: the stages and the pieces the worker body and
// the tests reach directly.
#pragma once

#include "update_task.h"

#include <cstdint>

extern "C" {

// Manifest stage: target check, pointer file, session file, manifest, the
// groups of this run and the existence of every selected part's file.
bool update_executor_task_parse_manifest(UpdateExecutorTask* task);
// Prepare, plus each part that the session selects and the manifest names.
uint8_t update_task_get_task_groups(UpdateExecutorTask* task);

// The thread's body and its end.
int32_t update_executor_task_worker_general(void* context);
void update_task_worker_thread_cb(QuorThread* thread, QuorThreadState state, void* context);

// Firmware stage: DfuSe checks, then program and compare every page.
bool update_task_write_dfu(UpdateExecutorTask* task);
bool update_task_flash_program_page(uint16_t page, const uint8_t* block, uint16_t length);
bool update_task_compare_flash(uint16_t page, const uint8_t* block, uint16_t length);
bool check_address_boundaries(uint32_t address);

// Co-processor stages: the radio image (use_stack_image) or the
// application image.
bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image);

// Resource stage: remove the old set listed in "/ext/Manifest", then
// unpack the package's archive into "/ext".
bool update_task_handle_resources(UpdateExecutorTask* task);
void update_task_cleanup_resources(UpdateExecutorTask* task);
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);
}
