// Running firmware code on the simulated device from a test.
//
// Every run happens in a child process: the firmware's globals (heap, log,
// record registry) start fresh each time, as after a reset, and a crash
// ends only that run. The body runs in a Core thread after full hardware
// init; assertions work in the body and in the check, and a failure in the
// child fails the test.
//
// The harness also judges how the run ended. A run form passes only when
// its body started and returned; a boot passes only when the image ran
// until it had nothing left to do (or was stopped by the test). A crash, a
// halt or a reset fails the test unless the test names that ending in
// Options::expect, and a named ending that does not happen fails it too.
#pragma once

#include <host_kernel.h>
#include <sim/board/board.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace device_test {

// How a device run ends.
enum class Ending {
    Returned, // the body returned (the run form's normal end)
    Stopped, // no fault: idle for ever, the time limit, or a stop request from the test or a model
    Reset, // the firmware reset the device, without a crash
    Halt, // the device halted without a crash report (an interrupt storm)
    CrashReset, // a crash report, then a reset
    CrashHalt, // a crash report, then a halt
    NotStarted, // start-up failed: the body never ran, or the image stopped before "Startup complete"
};

const char* ending_name(Ending ending);

struct Options {
    host_kernel::Config kernel;
    sim::BoardState state = sim::BoardState::defaults();
    bool debugger = false;
    uint8_t priority = 16; // of the test thread
    bool echo_log = false; // also print the device log
    // Runs in the child before the device starts (attach models, faults).
    std::function<void(sim::Board&)> prepare;
    // The ending the test expects; empty: Returned for run, Stopped for boot.
    // A run form fails whenever its body never ran, whatever it expects: a
    // test of start-up faults boots the image instead.
    std::optional<Ending> expect;
    // Host seconds the child may take before it is killed and the test
    // fails (a firmware loop that never reaches the kernel).
    unsigned host_timeout_s = 300;
};

// `base` with the expected ending set.
Options expecting(Ending ending, Options base = {});

struct Outcome {
    host_kernel::RunResult result;
    Ending ending = Ending::NotStarted;
    bool crashed = false; // the crash routine ran
    bool body_ran = false; // run form: the body started
    std::string log;
};

// Runs `body` on the device, then `check` (in the same child) with what
// happened. Returns 0 when the child saw no failure and the run ended as
// expected; otherwise nonzero, with the reason printed.
int run(const std::function<void()>& body, const std::function<void(const Outcome&)>& check = {},
        const Options& options = {});

// Boots the whole image (vantrel_main) instead of a test thread.
int boot(const std::function<void(const Outcome&)>& check, const Options& options = {});

// The log without its colour sequences, for matching.
std::string plain(const std::string& log);

// On the device: starts the rows of the image's own service table whose
// names are given, in table order, as "Init" starts them; the other rows
// stay off. A name the table does not have fails the test.
void start_services(std::initializer_list<const char*> names);

} // namespace device_test

#define EXPECT_ON_DEVICE(...) EXPECT_EQ(::device_test::run(__VA_ARGS__), 0)
#define EXPECT_BOOT(...) EXPECT_EQ(::device_test::boot(__VA_ARGS__), 0)
