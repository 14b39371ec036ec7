/*
 * Runs code on the simulated board inside the host kernel, either the whole firmware or one test
 * body on a bare Core. Both paths start the board and install the vectors before SystemInit; the
 * test path then initializes the kernel before it allocates threads and enters quor_run.
 */
#include "host_port.h"

#include <firmware_applications_u5/startup.h>
#include <quor/core/check.h>
#include <quor/core/thread.h>
#include <quor/quor.h>
#include <quor_hal/quor_hal.h>
#include <sim/board/board.h>

namespace host_port {

host_kernel::RunResult boot_firmware(const host_kernel::Config& config) {
    return host_kernel::run(config, [] {
        sim::Board::get().start();
        install_vectors();
        SystemInit();
        vantrel_main();
    });
}

namespace {
const std::function<void()>* g_body = nullptr;
} // namespace

host_kernel::RunResult run_on_core(const std::function<void()>& body, const host_kernel::Config& config,
                                   uint8_t priority) {
    // The callbacks below capture nothing and find the body through this pointer, so the caller's
    // object must live until the run ends.
    g_body = &body;
    static uint8_t g_priority;
    // Assigned on its own line because a static's initializer would run on the first call only,
    // leaving later runs with that priority.
    g_priority = priority;
    return host_kernel::run(config, [] {
        sim::Board::get().start();
        install_vectors();
        SystemInit();
        quor_init();
        quor_hal_init_early();
        QuorThread* t = quor_thread_alloc_ex("test", 8192, [](void*) -> int32_t {
            // Full hardware init as "Init" does it: clocks, serial control
            // (the log port) and the rest.
            quor_hal_init();
            (*g_body)();
            host_kernel::stop(host_kernel::StopReason::Requested, 0);
        }, nullptr);
        quor_thread_set_priority(t, (QuorThreadPriority)g_priority);
        quor_thread_start(t);
        // The reclaimer, as "Init" runs it after boot.
        QuorThread* reclaimer = quor_thread_alloc_ex("Init", 4096, [](void*) -> int32_t { quor_background(); },
                                                     nullptr);
        quor_thread_set_priority(reclaimer, QuorThreadPriorityHighest);
        quor_thread_start(reclaimer);
        quor_run();
    });
}

} // namespace host_port
