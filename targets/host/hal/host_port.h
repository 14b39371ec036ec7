// Host port: booting the unchanged firmware on the simulated board.
#pragma once

#include <host_kernel.h>

#include <functional>

namespace host_port {

// Fills the simulated CPU's vector table with the firmware's handlers.
void install_vectors();

// Runs the firmware from reset (SystemInit, then its main) on the board as
// it is powered on now, until the simulation stops.
host_kernel::RunResult boot_firmware(const host_kernel::Config& config);

// Runs `body` in a task on a freshly started Core (no services): the shape
// of the tests that need threads. The task has `priority`; the run ends when
// `body` returns.
host_kernel::RunResult run_on_core(const std::function<void()>& body, const host_kernel::Config& config = {},
                                   uint8_t priority = 16);

} // namespace host_port
