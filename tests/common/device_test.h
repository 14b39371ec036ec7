// Running firmware code on the simulated device from a test.
//
// Every run happens in a child process: the firmware's globals (heap, log,
// record registry) start fresh each time, as after a reset, and a crash
// ends only that run. The body runs in a Core thread after full hardware
// init; assertions work in the body and in the check, and a failure in the
// child fails the test.
#pragma once

#include <host_kernel.h>
#include <sim/board/board.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace device_test {

struct Options {
    host_kernel::Config kernel;
    sim::BoardState state = sim::BoardState::defaults();
    bool debugger = false;
    uint8_t priority = 16; // of the test thread
    bool echo_log = false; // also print the device log
    // Runs in the child before the device starts (attach models, faults).
    std::function<void(sim::Board&)> prepare;
};

struct Outcome {
    host_kernel::RunResult result;
    std::string log;
};

// Runs `body` on the device, then `check` (in the same child) with what
// happened. Returns 0 when the child saw no failure.
int run(const std::function<void()>& body, const std::function<void(const Outcome&)>& check = {},
        const Options& options = {});

// Boots the whole image (vantrel_main) instead of a test thread.
int boot(const std::function<void(const Outcome&)>& check, const Options& options = {});

// The log without its colour sequences, for matching.
std::string plain(const std::string& log);

} // namespace device_test

#define EXPECT_ON_DEVICE(...) EXPECT_EQ(::device_test::run(__VA_ARGS__), 0)
#define EXPECT_BOOT(...) EXPECT_EQ(::device_test::boot(__VA_ARGS__), 0)
