// The update worker's co-processor stages: one image (radio or
// application), up to three attempts at falling link speeds, progress
// reported as the worker's stages.
//
// The worker owns its task record; these functions reach it only through
// the two operations below, so that the stage logic lives here beside the
// dialogue it drives.
#pragma once

#include "sl_updater.h"

#include <cstdint>

extern "C" {

// Stage numbers of the worker's table that these stages report.
typedef enum {
    UpdateTask917StageProgress = 0, // percentage of the current stage only
    UpdateTask917StageRadioWrite = 5,
    UpdateTask917StageRadioInstall = 6,
    UpdateTask917StageWrite = 7,
    UpdateTask917StageInstall = 8,
} UpdateTask917Stage;

typedef struct {
    // update_executor_task_set_progress(task, stage, progress)
    void (*set_progress)(void* task, uint8_t stage, uint8_t progress);
    // The worker's current stage.
    uint8_t (*get_stage)(void* task);
} UpdateTask917Ops;

typedef struct {
    void* task;
    const UpdateTask917Ops* ops;
} UpdateTask917Context;

// Writes the radio image (`use_stack_image`) or the application image from
// `path`; true when the bootloader reported it installed.
bool update_task_write_917_ex(void* task, const UpdateTask917Ops* ops, const char* path, bool use_stack_image);
// The progress adapter registered with the SlUpdater; `context` is an
// UpdateTask917Context.
void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);
}
