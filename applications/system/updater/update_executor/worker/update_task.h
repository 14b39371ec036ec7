// The update worker: the "UpdateWorker" thread that installs an update
// package. It loads and checks the manifest, picks the parts to install
// from the manifest and the session file, runs the stages in their fixed
// order (firmware, co-processor radio image, co-processor application
// image, resources) and reports every change of its status record through
// one function, update_executor_task_set_progress, which also turns stage
// weights into an overall percentage and failures into error texts.
//
// The update executor creates the task, registers its progress callback
// and starts it. The callback runs on the worker thread. After a fully
// successful run the thread's end deletes the session file and resets the
// device; after a failure the device stays in the updater with the error
// text on screen.
#pragma once

#include <quor/core/quor_string.h>
#include <quor/core/thread.h>
#include <storage/storage.h>
#include <toolbox/update_lib/update_config.h>
#include <session/updater_session.h>

#include <cstdint>

extern "C" {

typedef enum : uint8_t {
    UpdateExecutorTaskStageProgress = 0, // updates the current stage's percentage only
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13,
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage;

// A set of bits: the parts of the package a run installs.
typedef enum : uint8_t {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 1 << 1,
    UpdateExecutorTaskStageGroupFirmware = 1 << 2,
    UpdateExecutorTaskStageGroup917Radio = 1 << 3,
    UpdateExecutorTaskStageGroup917 = 1 << 4,
    UpdateExecutorTaskStageGroupResources = 1 << 5,
} UpdateExecutorTaskStageGroup;

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t overall_progress; // 0..100
    uint8_t stage_progress;   // as reported by the stage
    QuorString* status;       // the text shown to the user
    uint8_t groups;           // UpdateExecutorTaskStageGroup bits of this run
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateExecutorTaskState;

// Status text (valid during the call only), the current stage and the
// overall percentage; called on the worker thread.
typedef void (*UpdateExecutorTaskProgressCallback)(const char* status, UpdateExecutorTaskStage stage,
                                                   uint8_t overall_progress, void* context);

typedef struct {
    UpdateExecutorTaskState state;
    UpdateConfig* config;
    UpdaterSessionConfig session_config;
    QuorThread* thread;
    Storage* storage;
    File* file; // shared by the stages, one file open at a time
    QuorString* manifest_path; // as the pointer file names it; empty until it is read
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
} UpdateExecutorTask;

// Stage descriptions, indexed by stage.
extern const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX];

typedef struct {
    UpdateExecutorTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageGroupMap;

// Group and weight of every stage, indexed by stage.
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateExecutorTaskStageMAX];

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
} UpdateTaskErrorDetail;

#define UPDATE_TASK_ERROR_DETAIL_COUNT 20
// Failure messages by (stage, stage percentage), searched in order.
extern const UpdateTaskErrorDetail update_task_error_detail[UPDATE_TASK_ERROR_DETAIL_COUNT];

// The message for a failure at (stage, percentage); "Unknown error" when no
// row matches.
const char* update_task_get_error_message(UpdateExecutorTaskStage stage, uint8_t progress);

// A stopped task: the worker thread is created but not started.
UpdateExecutorTask* update_executor_task_alloc(void);
// Joins the worker thread and releases everything the task owns.
void update_executor_task_free(UpdateExecutorTask* task);

void update_executor_task_set_progress_callback(UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback,
                                                void* context);
// Starting a running worker is a fatal check.
void update_executor_task_start(UpdateExecutorTask* task);
bool update_executor_task_is_running(UpdateExecutorTask* task);
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task);

// The one way anything reports: stage 0 updates the current stage's
// percentage; another stage becomes the current one (stage Error builds the
// error text from the stage that failed; a second error is ignored). Then
// the overall percentage is recomputed and the callback called.
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress);

// For the stages: the task's shared file.
bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path);
void update_task_close_file(UpdateExecutorTask* task);
bool update_task_check_file_exists(UpdateExecutorTask* task, const char* path);
}
