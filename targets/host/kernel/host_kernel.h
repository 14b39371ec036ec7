// Host kernel: control interface for the simulator, the device models and
// the tests. The firmware never includes this; it sees only kernel/rtos.h
// and kernel/cpu.h. See host_kernel.cc for the design.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host_kernel {

// The simulated CPU runs at 160 MHz; the kernel tick is 1 ms.
constexpr uint64_t kCyclesPerSecond = 160'000'000ULL;
constexpr uint64_t kCyclesPerTick = kCyclesPerSecond / 1000;
constexpr uint64_t kCyclesPerUs = kCyclesPerSecond / 1'000'000;

enum class TimeMode {
    Virtual, // time jumps to the next deadline when nothing is ready
    Real, // virtual time paced by the host clock, at most a tick ahead of it
};

enum class StopReason {
    None,
    Requested, // host_kernel::stop from a test or the simulator
    Halt, // crash routine halted the device
    Reset, // system reset requested by the firmware
    IdleForever, // nothing ready and nothing will ever happen (virtual time)
    TimeLimit, // Config::time_limit_cycles reached
    EntryReturned, // the entry returned without starting the scheduler
};

const char* stop_reason_name(StopReason reason);

struct Config {
    TimeMode mode = TimeMode::Virtual;
    // Stop with TimeLimit once the clock reaches this (0: no limit).
    uint64_t time_limit_cycles = 0;
    // Cycles that pass each time the firmware reads the cycle counter or
    // polls a peripheral, so that spin-waits end in virtual time.
    uint32_t poll_quantum_cycles = 64;
};

struct RunResult {
    StopReason reason = StopReason::None;
    int code = 0;
    uint64_t end_cycles = 0;
};

// Runs `entry` as the reset-time main context of a fresh simulated CPU and
// returns once the simulation stops. `entry` normally creates tasks and
// calls vTaskStartScheduler(), which does not return to it. Tasks run on
// the calling thread (each on a stack of its own); all of them are gone when
// this returns. One run at a time. Everything below is for the run's own
// code - the caller, its tasks, handlers and device events - unless it says
// otherwise.
RunResult run(const Config& config, const std::function<void()>& entry);

// Ends the simulation from any task, interrupt or device event of the run;
// the caller never resumes.
[[noreturn]] void stop(StopReason reason, int code = 0);

// The clock, in CPU cycles since reset.
uint64_t now_cycles();
// Tick count as the kernel reports it (ms since the scheduler started).
uint32_t now_ticks();
bool scheduler_started();

// A scheduling point for host-port code that polls hardware: in virtual time
// the clock advances by the poll quantum; due device events, interrupts and
// higher-priority tasks run.
void poll_point();
// The CPU busy-waits until the clock reaches `cycles` (interrupts and
// higher-priority tasks still run meanwhile).
void busy_wait_until(uint64_t cycles);

// ---- device events ---------------------------------------------------------
// Device models schedule their own work on the clock. Callbacks run on the
// simulated CPU's thread outside any task, in time order (FIFO for equal
// times); they may schedule events and set interrupts pending, but must not
// call the firmware's kernel API.
using EventId = uint64_t;
EventId schedule_at(uint64_t cycles, std::function<void()> callback);
EventId schedule_in(uint64_t cycles_from_now, std::function<void()> callback);
bool cancel(EventId id);

// From a host thread that is not part of the simulation (a serial line
// reader): queue a callback to run as a device event as soon as possible.
void post_external(std::function<void()> callback);

// Runs `fn` once when the current run stops, on the thread that called
// run() after every task has ended, with the clock at the run's end: for a
// model that keeps work in hand which should have happened by then.
void at_stop(void (*fn)());

// ---- interrupt controller --------------------------------------------------
constexpr uint32_t kMaxIrq = 160;
// Priorities numerically at or above this are masked by the kernel's
// critical sections (they may call the kernel's interrupt-safe API).
constexpr uint8_t kMaxSyscallPriority = 5;
void irq_set_handler(uint32_t irq, void (*handler)());
void irq_set_pending(uint32_t irq);
void irq_clear_pending(uint32_t irq);
bool irq_is_pending(uint32_t irq);
void irq_enable(uint32_t irq);
void irq_disable(uint32_t irq);
bool irq_is_enabled(uint32_t irq);
void irq_set_priority(uint32_t irq, uint8_t priority);
uint8_t irq_get_priority(uint32_t irq);

// Runs `fn` in interrupt context of `irq` right now, as if that interrupt
// fired at this instant (tests use it for the interrupt-safe API).
void run_in_interrupt(uint32_t irq, const std::function<void()>& fn);

// Debugger presence as the crash routine sees it.
void set_debugger_attached(bool attached);

// For a watchdog on another host thread (safe from any thread): a counter
// that moves at every scheduling point, and the name of the task that holds
// the CPU. A counter that stops moving while the run goes on means firmware
// code loops without ever reaching the kernel.
uint64_t progress_counter();
std::string current_task_name();

} // namespace host_kernel
