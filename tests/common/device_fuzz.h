// Fuzzing firmware that needs the simulated device (its threads, services
// and models) inside libFuzzer's process.
//
// The device boots once, on the first input, in a host thread of its own:
// `prepare` sets up the board's models, then `setup` runs in the device's
// test thread (start services, open records). From then on that thread
// waits for inputs; each input's work runs there, with the whole device
// behind it, and the fuzzer's thread waits until it is done. Between inputs
// the device holds its CPU without running, so its clock stands still.
//
// A crash report, a halt or a reset of the device is a finding: the process
// aborts with the device log, and libFuzzer keeps the input. So is Core heap
// that an input's work leaves allocated (checked when `check_heap` is set).
#pragma once

#include <sim/board/board.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace device_fuzz {

struct Device {
    std::function<void(sim::Board&)> prepare; // host side, before the device starts
    std::function<void()> setup; // on the device, once
    bool check_heap = true;
    // Device time given to the services after `setup`, before the first
    // input: work they do a while after start-up (the power service starts
    // USB PD a second in, and keeps what it allocates) would otherwise fall
    // into an input and count as its leak.
    uint32_t settle_ms = 3000;
};

// Runs `work` for one input on the device (booted by the first call with
// `device`, which must outlive the process).
void run(const Device& device, const std::function<void()>& work);

// Aborts with `what` and the device log: a finding, from the device side.
[[noreturn]] void fail(const char* what);

} // namespace device_fuzz
