/*
 * Connects the update worker to the two displays. The service thread builds the containers and the
 * scene manager, enters the install scene and only then starts the worker, after which the
 * worker's reports drive the scenes. Each report is first stored in the executor, then its stage
 * picks the scene, and an event tells that scene to read the stored values. Completion is
 * different: the callback holds the worker back while the success and restart screens are up.
 */
#include "update_executor.h"

#include "scenes/update_executor_scene.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>

#include <cstring>

#define TAG "UpdateExecutor"

namespace {

// The status as one log line: the error text carries its marker on a
// line of its own.
void log_progress(const char* status, uint8_t percent) {
    // Holds up to 95 characters and the terminator; a longer status is cut. "No DFU file\n#[1-55]"
    // is logged as "No DFU file #[1-55]".
    char line[96];
    size_t i = 0;
    for(; status[i] && i + 1 < sizeof(line); i++) line[i] = status[i] == '\n' ? ' ' : status[i];
    line[i] = '\0';
    QUOR_LOG_I(TAG, "%u%% %s", (unsigned)percent, line);
}

void show_scene(UpdateExecutor* executor, uint32_t scene_id) {
    QUOR_LOG_I(TAG, "Scene %s", update_executor_scene_name(scene_id));
    scene_manager_replace_current_scene(executor->scene_manager, scene_id);
}

} // namespace

extern "C" {

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    quor_check(executor);
    // The log gets what changed on screen, not every report.
    if(percent != executor->update_percent || strcmp(status, quor_string_get_cstr(executor->update_status)) != 0)
        log_progress(status, percent);
    // Stored before any scene change, because failure_enter reads the status while it builds its
    // views and would otherwise show the previous text.
    quor_string_set_str(executor->update_status, status);
    executor->update_percent = percent;

    if(stage == UpdateExecutorTaskStageCompleted) {
        // Blocking the worker here keeps both screens up; its end resets.
        show_scene(executor, UpdateExecutorSceneIdxSuccess);
        // The scene handlers have released the GUI lock by now, so the screen can be drawn during
        // the wait.
        quor_delay_ms(UPDATE_EXECUTOR_SUCCESS_SCREEN_MS);
        show_scene(executor, UpdateExecutorSceneIdxReboot);
        quor_delay_ms(UPDATE_EXECUTOR_RESTART_SCREEN_MS);
        return;
    }
    const uint32_t wanted =
        stage == UpdateExecutorTaskStageError ? UpdateExecutorSceneIdxFailure : UpdateExecutorSceneIdxInstall;
    // Replacing the scene only when it differs keeps the views from being torn down and rebuilt on
    // every report.
    if(scene_manager_get_current_scene_id(executor->scene_manager) != wanted) show_scene(executor, wanted);
    scene_manager_handle_custom_event(executor->scene_manager, UpdateExecutorEventUpdateProgress);
}

UpdateExecutor* update_executor_alloc(void) {
    auto* executor = static_cast<UpdateExecutor*>(quor_malloc(sizeof(UpdateExecutor)));
    executor->gui = static_cast<Gui*>(quor_record_open(RECORD_GUI));
    executor->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    executor->update_status = quor_string_alloc();
    executor->update_percent = 0;

    executor->scene_manager =
        scene_manager_alloc(update_executor_internal_scenes, UpdateExecutorSceneIdxCount, executor);
    executor->event_loop = quor_event_loop_alloc();

    // The containers must exist before the first scene is entered, as its enter handler builds
    // into them.
    gui_lock(executor->gui);
    GuiLayer* layer = gui_get_layer(executor->gui, GuiLayerIdMain);
    executor->back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    executor->front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    gui_unlock(executor->gui);

    QUOR_LOG_I(TAG, "Scene %s", update_executor_scene_name(UpdateExecutorSceneIdxInstall));
    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdxInstall);

    // Set before the start so that the worker's first report already reaches the install scene.
    update_executor_task_set_progress_callback(executor->update_task, update_executor_task_on_progress, executor);
    update_executor_task_start(executor->update_task);
    return executor;
}

void update_executor_free(UpdateExecutor* executor) {
    quor_check(executor);
    scene_manager_free(executor->scene_manager);
    gui_lock(executor->gui);
    widget_free(executor->back_container);
    widget_free(executor->front_container);
    gui_unlock(executor->gui);
    quor_event_loop_free(executor->event_loop);
    update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
    update_executor_task_free(executor->update_task);
    quor_string_free(executor->update_status);
    quor_record_close(RECORD_STORAGE);
    quor_record_close(RECORD_GUI);
    quor_free(executor);
}

int32_t update_executor_srv(void* argument) {
    (void)argument;
    UpdateExecutor* executor = update_executor_alloc();
    quor_event_loop_run(executor->event_loop);
    update_executor_free(executor);
    return 0;
}
}
