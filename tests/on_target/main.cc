// The Core test image for QEMU's Cortex-M33 board. main brings the Core up
// as the device does (Core, early hardware, a scheduler with the reclaimer
// at its place), the test thread finishes the hardware set-up (the log port
// comes up there) and runs the tests, or, when QEMU's arguments name one,
// a crash scenario whose report the run script checks. The exit status is
// the number of failed tests (0: all passed).
#include "crash_scenarios.h"
#include "qtest.h"

#include <mps2_an505.h>
#include <quor/core/check.h>
#include <quor/core/thread.h>
#include <quor/quor.h>
#include <quor_hal/quor_hal.h>

#include <cstring>

namespace {

// The value of "name=value" among QEMU's arguments, or null.
const char* argument(const char* command_line, const char* name) {
    const char* p = std::strstr(command_line, name);
    if(!p) return nullptr;
    return p + std::strlen(name);
}

int32_t test_thread(void*) {
    quor_hal_init();
    const char* command_line = mps2_command_line();
    if(const char* crash = argument(command_line, "crash=")) run_crash_scenario(crash);
    int failed = qtest::run_all(argument(command_line, "filter="));
    mps2_exit((uint32_t)failed);
}

int32_t reclaimer(void*) { quor_background(); }

} // namespace

int main(void) {
    quor_init();
    quor_hal_init_early();
    QuorThread* test = quor_thread_alloc_ex("test", 8192, test_thread, nullptr);
    quor_thread_start(test);
    QuorThread* init = quor_thread_alloc_ex("Init", 4096, reclaimer, nullptr);
    quor_thread_set_priority(init, QuorThreadPriorityHighest);
    quor_thread_start(init);
    quor_run();
    quor_crash("Kernel is Dead");
}
