// Helpers shared by the tests on the real core.
#pragma once

#include <quor/core/thread.h>
#include <quor_hal/quor_hal_interrupt.h>

#include <cstdint>

namespace on_target {

// A thread of `priority`, started.
QuorThread* start(const char* name, QuorThreadCallback fn, void* context, QuorThreadPriority priority,
                  uint32_t stack = 1024);
// Joins and frees it.
void finish(QuorThread* thread);

// Raises the interrupt behind a registry slot by software: its handler runs
// as the hardware would run it, at the priority the slot was given.
void raise_interrupt(QuorHalInterruptId id);

// Busy for `ticks` kernel ticks, without blocking.
void spin_ticks(uint32_t ticks);

// Characters in the order things happened.
struct Trace {
    char text[32];
    uint32_t n;
    void add(char c) {
        if(n + 1 < sizeof text) text[n++] = c;
        text[n] = '\0';
    }
};

} // namespace on_target
