/*
 * Finds a scenario by name in a table and runs its body in a high-priority thread of its own. The
 * bodies fail a check, store through a null pointer or recurse without end. If the name is unknown
 * or the caller gets to run on after the start, quor_crash ends the run with its own message.
 */
#include "crash_scenarios.h"

#include <quor/core/check.h>
#include <quor/core/thread.h>

#include <cstring>

namespace {

// Volatile, so the compiler cannot assume that the recursion never ends.
volatile uint32_t keep_going = 1;

// Deep enough to run through any stack it is given.
__attribute__((noinline)) uint32_t recurse(uint32_t depth) {
    volatile uint8_t frame[64];
    frame[0] = (uint8_t)depth;
    // The addition after the call prevents a tail call, so every level keeps its frame on the
    // stack.
    return (keep_going ? recurse(depth + 1) : 0) + frame[0];
}

int32_t check_fails(void*) {
    quor_check(1 + 1 == 3);
    return 0;
}

// A store through a null structure pointer, 16 bytes in.
volatile uintptr_t null_base = 0;

int32_t null_write(void*) {
    *reinterpret_cast<volatile uint32_t*>(null_base + 0x10) = 1;
    return 0;
}

int32_t stack_overflow(void*) { return (int32_t)recurse(0); }

struct Scenario {
    const char* name;
    QuorThreadCallback body;
};

constexpr Scenario scenarios[] = {
    {"check", check_fails},
    {"null-write", null_write},
    {"stack-overflow", stack_overflow},
};

} // namespace

void run_crash_scenario(const char* name) {
    for(const Scenario& s : scenarios) {
        // Compares only the table name's length, so text after the name, such as a line end, is
        // accepted.
        if(std::strncmp(name, s.name, std::strlen(s.name)) != 0) continue;
        QuorThread* t = quor_thread_alloc_ex("victim", 1024, s.body, nullptr);
        quor_thread_set_priority(t, QuorThreadPriorityHigh);
        quor_thread_start(t);
        quor_crash("the scenario outlived its crash");
    }
    quor_crash("unknown crash scenario");
}
