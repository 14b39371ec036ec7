// Processor operations the Core runtime needs beyond the kernel: the active
// exception number, the global interrupt mask, the debugger status, and the
// instructions of the crash path. On the device they are single
// instructions or register reads; the host port implements them on its
// simulated CPU.
#pragma once

#include <cstdint>

extern "C" {

// Active exception number (IPSR): 0 in thread mode, 16 + n in interrupt n.
uint32_t cpu_active_exception(void);
// Global interrupt mask (PRIMASK).
bool cpu_irq_masked(void);
void cpu_irq_disable(void);
void cpu_irq_enable(void);
// Debug halting status: a debugger is attached (C_DEBUGEN).
bool cpu_debugger_attached(void);
void cpu_memory_barrier(void);
// Crash path: a breakpoint, and waiting for interrupts with them masked, are
// where a halted device ends up.
[[noreturn]] void cpu_halt(bool breakpoint);
}
