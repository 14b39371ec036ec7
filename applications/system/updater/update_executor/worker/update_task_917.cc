// Co-processor stages: the worker's side of the co-processor update. The
// bootloader dialogue and its retries live in sl_updater; they reach the
// worker's status only through the two operations below.
#include "update_task_i.h"

#include <sl_updater/update_task_917.h>

#include <quor/core/check.h>

namespace {

void set_progress(void* task, uint8_t stage, uint8_t progress) {
    update_executor_task_set_progress(static_cast<UpdateExecutorTask*>(task), (UpdateExecutorTaskStage)stage,
                                      progress);
}

uint8_t get_stage(void* task) { return static_cast<UpdateExecutorTask*>(task)->state.stage; }

const UpdateTask917Ops worker_ops = {set_progress, get_stage};

static_assert((int)UpdateTask917StageRadioWrite == (int)UpdateExecutorTaskStage917RadioWrite);
static_assert((int)UpdateTask917StageRadioInstall == (int)UpdateExecutorTaskStage917RadioInstall);
static_assert((int)UpdateTask917StageWrite == (int)UpdateExecutorTaskStage917Write);
static_assert((int)UpdateTask917StageInstall == (int)UpdateExecutorTaskStage917Install);

} // namespace

extern "C" {

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    quor_check(task);
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    quor_check(manifest);
    QuorString* path =
        updater_manifest_get_path(manifest, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    return update_task_write_917_ex(task, &worker_ops, quor_string_get_cstr(path), use_stack_image);
}
}
