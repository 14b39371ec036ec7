// The update executor ("UpdateExecutorSvc"): the service that runs the
// update worker and shows what it does on both displays. Four scenes of a
// scene manager build the views in the GUI's main layer: install (stage,
// percentage, bar and status), failure (the worker's error text), success
// and restart. The worker's progress callback drives them from the worker
// thread under the GUI lock; the service's own event loop only idles.
#pragma once

#include <gui/gui.h>
#include <gui/modules/widget.h>
#include <gui/scene_manager.h>
#include <quor/core/event_loop.h>
#include <quor/core/quor_string.h>
#include <storage/storage.h>
#include <update_executor/worker/update_task.h>

#include <cstdint>

extern "C" {

// How long the success and the restart screens stay before the worker's
// end resets the device.
#define UPDATE_EXECUTOR_SUCCESS_SCREEN_MS 2500
#define UPDATE_EXECUTOR_RESTART_SCREEN_MS 3000

typedef struct {
    Gui* gui;
    Storage* storage;
    QuorEventLoop* event_loop;
    UpdateExecutorTask* update_task;
    SceneManager* scene_manager;
    Widget* back_container; // on the main layer's back-display root
    Widget* front_container; // on the main layer's front-display root
    QuorString* update_status; // the worker's last status text
    uint8_t update_percent; // the worker's last overall percentage
} UpdateExecutor;

// Thread body of "UpdateExecutorSvc": allocate, run the event loop until it
// is stopped, free. Returns 0.
int32_t update_executor_srv(void* argument);

// Builds the views, enters the install scene and starts the worker.
UpdateExecutor* update_executor_alloc(void);
// Leaves the current scene, frees the views and joins the worker.
void update_executor_free(UpdateExecutor* executor);

// The worker's progress callback (on the worker thread): completion shows
// the success scene for UPDATE_EXECUTOR_SUCCESS_SCREEN_MS and the restart
// scene for UPDATE_EXECUTOR_RESTART_SCREEN_MS before it returns; an error
// switches to the failure scene; anything else updates the install scene.
void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context);
}
