// The update worker: status reporting, the manifest stage and the thread.
#include "update_task_i.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor_hal/quor_hal_power.h>
#include <quor_hal/quor_hal_version.h>

#define TAG "UpdExecWorker"

namespace {

constexpr uint32_t kWorkerStackSize = 5120;
// Time for the log and the storage to settle before the reset.
constexpr uint32_t kResetDelayMs = 10;

} // namespace

extern "C" {

// Indexed by stage, so the order must follow the enum. update_executor_task_set_progress copies
// the entry when a stage begins; for a failure it writes a message from update_task_error_detail
// instead of "Error", and a plain progress report leaves the text as it was.
const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Also indexed by stage. A weight is the stage's share of the run, counted only when its group is
// selected: firmware adds up to 28, 917Radio to 201, 917 to 73 and resources to 108, so a full run
// has 410 points. The manifest stage weighs 0 and does not move the overall percentage. The order
// matters too, as the stages before the current one count as done.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0}, // Progress
    {UpdateExecutorTaskStageGroupPrepare, 0}, // ReadManifest
    {UpdateExecutorTaskStageGroupFirmware, 13}, // ValidateDFUImage
    {UpdateExecutorTaskStageGroupFirmware, 8}, // FlashWrite
    {UpdateExecutorTaskStageGroupFirmware, 7}, // FlashValidate
    {UpdateExecutorTaskStageGroup917Radio, 149}, // 917RadioWrite
    {UpdateExecutorTaskStageGroup917Radio, 52}, // 917RadioInstall
    {UpdateExecutorTaskStageGroup917, 54}, // 917Write
    {UpdateExecutorTaskStageGroup917, 19}, // 917Install
    {UpdateExecutorTaskStageGroupResources, 21}, // ResourcesFileCleanup
    {UpdateExecutorTaskStageGroupResources, 14}, // ResourcesDirCleanup
    {UpdateExecutorTaskStageGroupResources, 73}, // ResourcesFileUnpack
    {UpdateExecutorTaskStageGroupMisc, 1}, // Completed
    {UpdateExecutorTaskStageGroupMisc, 1}, // Error
};

// Maps the stage and percentage at which a run stopped to a message. The manifest rows match the
// values update_executor_task_parse_manifest reports before each check: 5 falls in 0-9, 15 in
// 10-19, 90 in 85-100. Changing a value there means changing its row here. No row covers 45-54,
// and the step that reports 45 has no failure exit.
const UpdateTaskErrorDetail update_task_error_detail[UPDATE_TASK_ERROR_DETAIL_COUNT] = {
    {UpdateExecutorTaskStageReadManifest, 0, 9, "HW version mismatch"},
    {UpdateExecutorTaskStageReadManifest, 10, 19, "Manifest pointer error"},
    {UpdateExecutorTaskStageReadManifest, 20, 34, "Manifest load error"},
    {UpdateExecutorTaskStageReadManifest, 35, 44, "Invalid manifest"},
    {UpdateExecutorTaskStageReadManifest, 55, 64, "No DFU file"},
    {UpdateExecutorTaskStageReadManifest, 65, 74, "No 917 FW file"},
    {UpdateExecutorTaskStageReadManifest, 75, 84, "No NWP FW file"},
    {UpdateExecutorTaskStageReadManifest, 85, 100, "No Resources file"},
    {UpdateExecutorTaskStage917Write, 0, 100, "917 FW write error"},
    {UpdateExecutorTaskStage917Install, 0, 100, "917 FW install error"},
    {UpdateExecutorTaskStage917RadioWrite, 0, 100, "NWP write error"},
    {UpdateExecutorTaskStage917RadioInstall, 0, 100, "NWP install error"},
    {UpdateExecutorTaskStageValidateDFUImage, 0, 0, "Failed to open DFU file"},
    {UpdateExecutorTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateExecutorTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateExecutorTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateExecutorTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateExecutorTaskStageResourcesFileCleanup, 0, 100, "SD cleanup error"},
    {UpdateExecutorTaskStageResourcesDirCleanup, 0, 100, "SD rmdir error"},
    {UpdateExecutorTaskStageResourcesFileUnpack, 0, 100, "SD unpack error"},
};

// Both bounds are inclusive and the first matching row wins. ReadManifest at 55 gives "No DFU
// file"; at 50 no row matches and the fallback is returned.
const char* update_task_get_error_message(UpdateExecutorTaskStage stage, uint8_t progress) {
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if(row.stage == stage && progress >= row.percent_min && progress <= row.percent_max) return row.descr;
    }
    return "Unknown error";
}

// Weights of the stages below `stage` whose group takes part in this run.
static uint32_t update_task_completed_points(const UpdateExecutorTaskState* state, UpdateExecutorTaskStage stage) {
    uint32_t points = 0;
    for(uint32_t i = 0; i < stage; i++) {
        // Groups left out of the run add nothing, so a run of resources alone starts from 0. With
        // firmware selected, FlashValidate starts from 13 + 8 = 21 points.
        if(state->groups & update_task_stage_progress[i].group) points += update_task_stage_progress[i].weight;
    }
    return points;
}

// Takes three kinds of report. UpdateExecutorTaskStageProgress changes only the percentage within
// the current stage, UpdateExecutorTaskStageError freezes the failure text, and any other value
// begins that stage. The callback runs inside this call, on the caller's thread, so the caller
// waits until it returns.
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress) {
    quor_check(task);
    // The stage indexes both tables below, so a value outside them has to stop here.
    quor_check(stage < UpdateExecutorTaskStageMAX);
    UpdateExecutorTaskState* state = &task->state;

    if(stage == UpdateExecutorTaskStageProgress) {
        state->stage_progress = progress;
    } else {
        QUOR_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        if(stage == UpdateExecutorTaskStageError) {
            // The first failure is the one to show; later reports of it
            // (the worker's own, after a stage gave up) change nothing.
            if(state->stage == UpdateExecutorTaskStageError) return;
            // Built from the stage and percentage still held from before the failure, which is why
            // the stage is overwritten only afterwards. A missing DFU file, found at 55 in the
            // manifest stage, gives "No DFU file" with "#[1-55]" on the next line.
            quor_string_printf(state->status, "%s\n#[%d-%d]",
                               update_task_get_error_message(state->stage, state->stage_progress), state->stage,
                               state->stage_progress);
            state->stage = UpdateExecutorTaskStageError;
        } else {
            quor_string_set_str(state->status, update_task_stage_descr[stage]);
            state->stage = stage;
            // Completion keeps the points of the last working stage, and the overall percentage is
            // not recalculated for it either.
            if(stage < UpdateExecutorTaskStageCompleted)
                state->completed_stages_points = update_task_completed_points(state, stage);
            state->stage_progress = progress;
        }
    }

    // Until the manifest has been read no total is known; a fixed 1 is shown and the division
    // below is avoided. The same holds when no selected stage has any weight.
    if(state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if(stage != UpdateExecutorTaskStageCompleted && stage != UpdateExecutorTaskStageError) {
        // The weight comes from the stored stage, because the argument may be only
        // UpdateExecutorTaskStageProgress. With firmware alone (28 points), FlashWrite at 50 gives
        // 13 + 50 * 8 / 100 = 17 points, and 17 * 100 / 28 = 60 percent, rounded down.
        uint32_t current = state->completed_stages_points +
                           (uint32_t)progress * update_task_stage_progress[state->stage].weight / 100;
        uint32_t overall = current * 100 / state->total_progress_points;
        // Limits a stage percentage above 100 before the value is narrowed to 8 bits.
        state->overall_progress = overall > 100 ? 100 : (uint8_t)overall;
    }

    if(task->status_change_callback) {
        // Passes the stored stage, so a plain progress report still names the real one. The text
        // belongs to the task and changes with the next stage or error, so a receiver that needs
        // it later must copy it.
        task->status_change_callback(quor_string_get_cstr(state->status), state->stage, state->overall_progress,
                                     task->status_change_callback_context);
    }
}

// The task has one file handle for all its stages, so opening a file closes the one before it.
// False means the open failed; the caller reports the error.
bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path) {
    quor_check(task);
    quor_check(path);
    update_task_close_file(task);
    QUOR_LOG_I(TAG, "Opening file: %s", path);
    return storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

// Does nothing when no file is open, so it can be called whether or not a stage left one behind.
void update_task_close_file(UpdateExecutorTask* task) {
    quor_check(task);
    if(storage_file_is_open(task->file)) storage_file_close(task->file);
}

bool update_task_check_file_exists(UpdateExecutorTask* task, const char* path) {
    quor_check(task);
    quor_check(path);
    return storage_file_exists(task->storage, path);
}

// A part is selected only when its session flag is set and the manifest names a file for it. With
// all flags set and only a DFU path named, the result is Prepare and Firmware. The session flags
// and the manifest must be loaded before this call.
uint8_t update_task_get_task_groups(UpdateExecutorTask* task) {
    quor_check(task);
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    quor_check(manifest);
    const UpdaterSessionConfig* session = &task->session_config;
    auto named = [manifest](UpdateManifestPath path) {
        return !quor_string_empty(updater_manifest_get_path(manifest, path));
    };

    uint8_t groups = UpdateExecutorTaskStageGroupPrepare;
    if(session->do_update_u5_firmware && named(UpdateManifestPathDfu)) groups |= UpdateExecutorTaskStageGroupFirmware;
    if(session->do_update_917_firmware && named(UpdateManifestPath917)) groups |= UpdateExecutorTaskStageGroup917;
    if(session->do_update_917_radio_stack && named(UpdateManifestPath917Radio))
        groups |= UpdateExecutorTaskStageGroup917Radio;
    if(session->do_update_resources && named(UpdateManifestPathResources))
        groups |= UpdateExecutorTaskStageGroupResources;
    return groups;
}

// Sets the percentage within the current stage and leaves the status text alone.
static void update_task_report(UpdateExecutorTask* task, uint8_t progress) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
}

// A selected part whose file is missing fails the manifest stage at the
// percentage reported before the check.
static bool update_task_part_present(UpdateExecutorTask* task, UpdateManifest* manifest,
                                     UpdateExecutorTaskStageGroup group, UpdateManifestPath path) {
    // A part that is not selected counts as present, so its missing file cannot fail the run.
    if(!(task->state.groups & group)) return true;
    return update_task_check_file_exists(task, quor_string_get_cstr(updater_manifest_get_path(manifest, path)));
}

// Each step reports its percentage before it runs, so a failed step leaves behind the value that
// update_task_error_detail turns into its message. It only returns false; the error itself is
// reported by update_executor_task_worker_general.
bool update_executor_task_parse_manifest(UpdateExecutorTask* task) {
    quor_check(task);
    UpdateExecutorTaskState* state = &task->state;
    state->stage_progress = 0;
    state->overall_progress = 0;
    // A total of 0 puts the overall percentage at 1 for the reports that follow, until the total
    // is set below.
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = 0;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);

    bool result = false;
    QuorString* manifest_path = quor_string_alloc();
    do {
        update_task_report(task, 5);
        if(!quor_hal_version_check_target_match()) break;

        update_task_report(task, 15);
        if(!update_config_read_pointer_file(task->storage, manifest_path)) break;
        quor_string_set(task->manifest_path, manifest_path);

        // Its result does not matter: the flags always end up set, true
        // where the file says nothing.
        updater_session_config_load(&task->session_config);

        update_task_report(task, 25);
        if(update_config_load(task->config, quor_string_get_cstr(manifest_path)) != UpdateConfigValidationOK) break;

        update_task_report(task, 35);
        UpdateManifest* manifest = update_config_get_manifest(task->config);
        if(!manifest) break;

        update_task_report(task, 45);
        // Has to wait until the session flags and the manifest are both loaded, as the selection
        // depends on them.
        state->groups = update_task_get_task_groups(task);
        uint32_t total = 0;
        for(const UpdateTaskStageGroupMap& stage : update_task_stage_progress) {
            // Firmware and resources together, for example, make 28 + 108 = 136 points.
            if(state->groups & stage.group) total += stage.weight;
        }
        state->total_progress_points = total;

        update_task_report(task, 55);
        if(!update_task_part_present(task, manifest, UpdateExecutorTaskStageGroupFirmware, UpdateManifestPathDfu))
            break;
        update_task_report(task, 65);
        if(!update_task_part_present(task, manifest, UpdateExecutorTaskStageGroup917, UpdateManifestPath917)) break;
        update_task_report(task, 75);
        if(!update_task_part_present(task, manifest, UpdateExecutorTaskStageGroup917Radio,
                                     UpdateManifestPath917Radio))
            break;
        update_task_report(task, 90);
        if(!update_task_part_present(task, manifest, UpdateExecutorTaskStageGroupResources,
                                     UpdateManifestPathResources))
            break;

        update_task_report(task, 100);
        result = true;
    } while(false);
    // Every break above lands here, so the string is freed on failure as well.
    quor_string_free(manifest_path);
    return result;
}

// The first step that fails makes the rest be skipped. The parts run in the order of the stage
// table; in another order, update_task_completed_points would count parts that have not run yet.
// The return value decides in update_task_worker_thread_cb whether the device resets.
int32_t update_executor_task_worker_general(void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    quor_check(task);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    bool ok = update_executor_task_parse_manifest(task);
    const uint8_t groups = task->state.groups;
    if(ok && (groups & UpdateExecutorTaskStageGroupFirmware)) ok = update_task_write_dfu(task);
    if(ok && (groups & UpdateExecutorTaskStageGroup917Radio)) ok = update_task_write_917(task, true);
    if(ok && (groups & UpdateExecutorTaskStageGroup917)) ok = update_task_write_917(task, false);
    if(ok && (groups & UpdateExecutorTaskStageGroupResources)) ok = update_task_handle_resources(task);
    // With the executor's callback set, this returns only after the success and restart screens
    // have had their 2500 and 3000 ms, so the thread cannot end and reset the device before that.
    if(ok) update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);

    // Whatever happened, the co-processor goes back to its own firmware.
    quor_hal_power_reset_917(false);

    if(ok) return 0;
    // Supplies the error for a step that returned false without reporting one, as the manifest
    // stage does. The 0 is not used: the text takes the stored stage and percentage.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
    return -1;
}

void update_task_worker_thread_cb(QuorThread* thread, QuorThreadState state, void* context) {
    (void)context;
    // The callback is told of other state changes too, but only a stopped thread has a final
    // return code.
    if(state != QuorThreadStateStopped) return;
    // A failed update leaves the device in the updater with its error shown.
    if(quor_thread_get_return_code(thread) != 0) return;
    // Deleted before the reset, since nothing after the reset call can be counted on to run, and
    // only after success, so a failed run leaves the session config in place.
    updater_session_config_delete();
    quor_delay_ms(kResetDelayMs);
    quor_hal_power_reset();
}

// Prepares the thread without starting it, which gives the owner time to set the progress callback
// before update_executor_task_start.
UpdateExecutorTask* update_executor_task_alloc(void) {
    auto* task = static_cast<UpdateExecutorTask*>(quor_malloc(sizeof(UpdateExecutorTask)));
    task->state.stage = UpdateExecutorTaskStageProgress;
    task->state.status = quor_string_alloc();
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->manifest_path = quor_string_alloc();
    task->thread =
        quor_thread_alloc_ex("UpdateWorker", kWorkerStackSize, update_executor_task_worker_general, task);
    quor_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    return task;
}

// Blocks until the worker has ended. The join comes first because the worker uses the file, the
// config and the strings freed below; the file is closed before its handle is freed, and the
// handle before the storage record is closed.
void update_executor_task_free(UpdateExecutorTask* task) {
    quor_check(task);
    quor_thread_join(task->thread);
    quor_thread_free(task->thread);
    update_task_close_file(task);
    storage_file_free(task->file);
    quor_string_free(task->manifest_path);
    update_config_free(task->config);
    quor_record_close(RECORD_STORAGE);
    quor_string_free(task->state.status);
    quor_free(task);
}

// A null callback turns reporting off; the state is still kept up to date.
void update_executor_task_set_progress_callback(UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback,
                                                void* context) {
    quor_check(task);
    task->status_change_callback = callback;
    task->status_change_callback_context = context;
}

void update_executor_task_start(UpdateExecutorTask* task) {
    quor_check(task);
    // Starting a worker that is already running fails this check.
    quor_check(!update_executor_task_is_running(task));
    quor_thread_start(task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* task) {
    quor_check(task);
    return quor_thread_get_state(task->thread) == QuorThreadStateRunning;
}

// Gives the live state, not a copy: it changes as the worker reports, and the pointer is good only
// until update_executor_task_free.
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task) {
    quor_check(task);
    return &task->state;
}
}
