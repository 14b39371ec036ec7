/*
 * Takes the system from entry to running threads. vantrel_main sets up the kernel, creates the
 * Init thread and hands control to the scheduler; the rest of the boot happens on that thread. It
 * initializes the hardware layer, logs the version and boot mode, starts a thread for each service
 * and then one for each startup hook, and finally stays on as the kernel's background thread. The
 * service and hook tables are passed in by pointer and count.
 */
#include "startup.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/thread.h>
#include <quor/quor.h>
#include <quor_hal/quor_hal.h>
#include <quor_hal/quor_hal_nvm.h>

#define TAG "Vantrel"
#define TAG_STARTUP "SvcStartup"

namespace {

// init_task_body ends in quor_background, which is not expected to return, so coming back here is
// fatal.
int32_t init_task(void* context) {
    (void)context;
    init_task_body();
    quor_crash("You are doing it wrong");
}

int32_t startup_hook_thread_callback(void* context) {
    auto* hook = static_cast<const VantrelInternalOnStartHook*>(context);
    hook->callback();
    return 0;
}

// Frees the hook's thread once it has stopped, since run_startup_hook keeps no pointer to it.
void startup_hook_thread_state_callback(QuorThread* thread, QuorThreadState state, void* context) {
    (void)context;
    quor_check(thread);
    // Stopped is entered on the reclaimer, after the hook thread has ended.
    if(state == QuorThreadStateStopped) quor_thread_free(thread);
}

} // namespace

extern "C" {

// The Init thread is created and started before quor_run, so the scheduler has it to run from the
// beginning. Returning from quor_run is fatal.
void vantrel_main(void) {
    quor_init();
    quor_hal_init_early();
    QuorThread* init = quor_thread_alloc_ex("Init", 4096, init_task, nullptr);
    quor_thread_set_priority(init, QuorThreadPriorityInit);
    quor_thread_start(init);
    quor_run();
    quor_crash("Kernel is Dead");
}

// The hardware layer comes first because the services may use it as soon as they start. The
// priority is raised only after startup, for the background work.
void init_task_body(void) {
    quor_hal_init();
    vantrel_init();
    quor_thread_set_current_priority(QuorThreadPriorityHighest);
    quor_background();
}

// A null version is allowed and logs a line saying there is no build info.
void vantrel_print_version(const char* target, const Version* version) {
    if(version) {
        QUOR_LOG_I(TAG,
                   "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                   target, version_get_version(version), version_get_builddate(version),
                   version_get_githash(version), version_get_gitbranchnum(version),
                   version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
    } else {
        QUOR_LOG_I(TAG, "No build info for %s", target);
    }
}

void vantrel_init(void) {
    vantrel_print_version("Firmware", version_get());
    QUOR_LOG_I(TAG, "Boot mode %d", (int)quor_hal_nvm_get_boot_mode());
    vantrel_init_services();
    QUOR_LOG_I(TAG, "Startup complete");
}

// Services are started before hooks, but nothing here waits for a service to become ready or for a
// hook to finish.
void vantrel_init_services(void) {
    run_all_services(VANTREL_SERVICES, VANTREL_SERVICES_COUNT);
    run_all_startup_hooks(VANTREL_ON_SYSTEM_START, VANTREL_ON_SYSTEM_START_COUNT);
}

void run_all_services(const VantrelInternalApplication* services, size_t count) {
    QUOR_LOG_I(TAG_STARTUP, "Starting %d services", (int)count);
    for(size_t i = 0; i < count; i++) run_service(&services[i]);
}

void run_service(const VantrelInternalApplication* service) {
    QUOR_LOG_D(TAG_STARTUP, "Starting service %s", service->name);
    QuorThread* thread =
        quor_thread_alloc_service(service->name, (uint32_t)service->stack_size, service->app, nullptr);
    // The id is set before the start, so the service runs under it from its first instruction.
    quor_thread_set_appid(thread, service->appid);
    quor_thread_start(thread);
}

void run_all_startup_hooks(const VantrelInternalOnStartHook* hooks, size_t count) {
    QUOR_LOG_I(TAG_STARTUP, "Running %d startup hooks", (int)count);
    for(size_t i = 0; i < count; i++) run_startup_hook(&hooks[i]);
}

// The thread gets a pointer to the table entry, not a copy, so the entry must stay valid until the
// hook has run.
void run_startup_hook(const VantrelInternalOnStartHook* hook) {
    QuorThread* thread = quor_thread_alloc_ex("Hook thread", (uint32_t)hook->stack_size,
                                              startup_hook_thread_callback, const_cast<VantrelInternalOnStartHook*>(hook));
    // Set before the start, so that even a very short hook cannot stop unnoticed and leave its
    // thread unfreed.
    quor_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    quor_thread_start(thread);
}
}
