/*
 * Installs one co-processor image by running the updater until an attempt succeeds, the file can't
 * be opened or the attempts run out, and translates the updater's phases into the worker's stages.
 * The callback's context lives on the stack of update_task_write_917_ex; that holds because each
 * run blocks and the updater is freed before the function returns.
 */
#include "update_task_917.h"

#include <quor/core/check.h>
#include <quor/core/log.h>

#define TAG "UpdExecTask"

namespace {

// The attempt index doubles as the baud throttle: 0, 1 and 2 give 921600, 460800 and 230400.
// sl_updater_run checks that it is at most 6.
constexpr int kAttempts = 3;
constexpr uint8_t kRadioInstallTimeoutS = 30;
constexpr uint8_t kAppInstallTimeoutS = 15;

} // namespace

extern "C" {

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    auto* c = static_cast<UpdateTask917Context*>(context);
    quor_check(c && c->ops);
    switch(phase) {
    case SlUpdaterProgressPhaseUploading:
        c->ops->set_progress(c->task, UpdateTask917StageProgress, percentage);
        break;
    case SlUpdaterProgressPhaseAwaitingInstall: {
        // The first install report moves the worker from the write stage to the matching install
        // stage. Later reports find it there already and update just the percentage.
        uint8_t stage = c->ops->get_stage(c->task);
        if(stage == UpdateTask917StageRadioWrite)
            c->ops->set_progress(c->task, UpdateTask917StageRadioInstall, 0);
        else if(stage == UpdateTask917StageWrite)
            c->ops->set_progress(c->task, UpdateTask917StageInstall, 0);
        c->ops->set_progress(c->task, UpdateTask917StageProgress, percentage);
        break;
    }
    default: break;
    }
}

bool update_task_write_917_ex(void* task, const UpdateTask917Ops* ops, const char* path, bool use_stack_image) {
    quor_check(ops && ops->set_progress && ops->get_stage);
    quor_check(path);
    const char* kind = use_stack_image ? "917 NWP" : "917 FW";
    QUOR_LOG_I(TAG, "Starting %s update from: %s", kind, path);
    ops->set_progress(task, use_stack_image ? UpdateTask917StageRadioWrite : UpdateTask917StageWrite, 0);

    UpdateTask917Context context = {task, ops};
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, &context);
    bool ok = false;
    for(int i = 0; i < kAttempts; i++) {
        QUOR_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", i + 1, kAttempts, kind, i);
        SlUpdaterStatus status = sl_updater_run(updater, path, use_stack_image,
                                                use_stack_image ? kRadioInstallTimeoutS : kAppInstallTimeoutS,
                                                (uint8_t)i);
        if(status == SlUpdaterStatusOk) {
            QUOR_LOG_I(TAG, "%s flashed", kind);
            ok = true;
            break;
        }
        // A missing file will not appear on a retry.
        if(status == SlUpdaterStatusFileNotFound) break;
        QUOR_LOG_W(TAG, "%s update attempt %d failed", kind, i + 1);
        if(i == kAttempts - 1) QUOR_LOG_E(TAG, "%s update failed after all retries", kind);
    }
    sl_updater_free(updater);
    // Completion is reported only after a confirmed install; a failure leaves the worker at the
    // stage it had reached.
    if(ok) ops->set_progress(task, use_stack_image ? UpdateTask917StageRadioInstall : UpdateTask917StageInstall, 100);
    return ok;
}
}
