/*
 * Starts the update worker from a service entry and passes each progress callback, stamped with
 * the device cycle count, to one shared reporter guarded by a mutex. The callback is registered
 * before the task starts, so early reports reach it too.
 */
#include "update_driver.h"

#include <host_kernel.h>
#include <quor/core/core_defines.h>
#include <quor/core/log.h>
#include <quor/core/thread.h>
#include <update_executor/worker/update_task.h>

#include <mutex>

namespace sim {

namespace {

std::mutex reporter_mu;
std::function<void(const UpdateReport&)> reporter;

void progress(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    (void)context;
    std::function<void(const UpdateReport&)> r;
    {
        std::lock_guard<std::mutex> lk(reporter_mu);
        // Copied so that the call below runs without the mutex; a reporter may then call
        // set_update_reporter() itself without deadlock.
        r = reporter;
    }
    if(r) r(UpdateReport{host_kernel::now_cycles(), status ? status : "", (int)stage, overall});
}

} // namespace

void set_update_reporter(std::function<void(const UpdateReport&)> r) {
    std::lock_guard<std::mutex> lk(reporter_mu);
    reporter = std::move(r);
}

} // namespace sim

extern "C" int32_t update_executor_srv(void* context) {
    (void)context;
    UpdateExecutorTask* task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(task, sim::progress, nullptr);
    update_executor_task_start(task);
    // A service never returns; the worker's end decides what happens next.
    for(;;) quor_thread_flags_wait(1, QuorFlagWaitAny, QuorWaitForever);
}
