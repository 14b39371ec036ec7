// The service table's "UpdateExecutorSvc" row for an image that does not
// carry the update executor (its scenes need the GUI) yet. It is linked
// only while no firmware library defines update_executor_srv (the image
// links it after all of them). Like the simulator's stand-in
// (sim/update_driver) it starts the update worker, but it shows nothing:
// each progress report goes to the log. Then it idles, as a service that
// never returns.
#include <quor/core/core_defines.h>
#include <quor/core/log.h>
#include <quor/core/thread.h>
#include <update_executor/worker/update_task.h>

#define TAG "UpdateExecutor"

namespace {

void log_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    (void)context;
    QUOR_LOG_I(TAG, "stage %d, %u%%: %s", (int)stage, (unsigned)overall, status ? status : "");
}

} // namespace

extern "C" int32_t update_executor_srv(void* context) {
    (void)context;
    QUOR_LOG_W(TAG, "No update executor in this image: the worker runs without scenes");
    UpdateExecutorTask* task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(task, log_progress, nullptr);
    update_executor_task_start(task);
    for(;;) quor_thread_flags_wait(1, QuorFlagWaitAny, QuorWaitForever);
}
